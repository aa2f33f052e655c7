// Reads the stream's primitive and container forms from arbitrary bytes. The only acceptable
// failure is the stream failure exception; anything else (a crash, a sanitizer report, another
// exception) is a fault. Round trips of what was read must give the same bytes back.
#include "util/serialize.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

template <typename T>
void ReadAndRoundTrip(const uint8_t* data, size_t size)
{
    CDataStream ss(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                   SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    T value;
    try {
        ss >> value;
    } catch (const std::ios_base::failure&) {
        return;
    }
    size_t nConsumed = size - ss.size();
    CDataStream out(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    out << value;
    // Compact sizes may have been written longer than needed, so only the length can shrink.
    if (out.size() > nConsumed) abort();
    CDataStream again(out);
    T value2;
    again >> value2;
    if (!(value2 == value) || !again.empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096 || size == 0) return 0;
    const uint8_t selector = data[0];
    data++;
    size--;
    switch (selector % 7) {
        case 0: {
            CDataStream ss(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                           SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
            try {
                while (!ss.empty()) {
                    uint64_t n = ReadCompactSize(ss);
                    if (n > MAX_SIZE) abort();
                }
            } catch (const std::ios_base::failure&) {
            }
            break;
        }
        case 1:
            ReadAndRoundTrip<std::vector<unsigned char>>(data, size);
            break;
        case 2:
            ReadAndRoundTrip<std::string>(data, size);
            break;
        case 3:
            ReadAndRoundTrip<std::vector<uint256>>(data, size);
            break;
        case 4:
            ReadAndRoundTrip<std::map<std::string, std::string>>(data, size);
            break;
        case 5:
            ReadAndRoundTrip<std::vector<std::pair<std::string, std::string>>>(data, size);
            break;
        case 6:
            ReadAndRoundTrip<std::vector<std::vector<unsigned char>>>(data, size);
            break;
    }
    return 0;
}
