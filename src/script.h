// Scripts: the byte strings of one-byte opcodes and inline data pushes that lock and unlock
// outputs. CScript is the script type; its opcodes, text form and interpreter live here.
// A CScript is a plain value: not thread-safe per object, distinct objects are independent.
#ifndef QUILLARET_SCRIPT_H
#define QUILLARET_SCRIPT_H

#include <vector>

#include "serialize.h"

/** A script's bytes. Derives from the byte vector and adds no field, so copying copies the
 *  bytes; an empty script is valid and holds no operations. */
class CScript : public std::vector<unsigned char>
{
public:
    CScript() {}
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend)
    {
    }
    explicit CScript(const std::vector<unsigned char>& vch) : std::vector<unsigned char>(vch) {}

    // Spelled out: the generic record overload of SerializeTo would otherwise win over the
    // byte-vector one for a derived class and look for these members.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, static_cast<const std::vector<unsigned char>&>(*this));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, static_cast<std::vector<unsigned char>&>(*this));
    }
};

#endif
