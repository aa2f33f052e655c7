#include "util/ui_interface.h"

#include <cstdio>
#include <new>

#include "util/debuglog.h"

namespace {

// Storage for the hub that needs no dynamic initialisation: the constexpr constructor makes
// hubStorage constant-initialised, so uiSignalHub is bound before any code runs, and the hub
// object itself is built in place by the first CUISignalHubLifetime. The empty destructor leaves
// the destruction to the last CUISignalHubLifetime.
union UHubStorage {
    constexpr UHubStorage() : chUnused(0) {}
    ~UHubStorage() {}
    char chUnused;
    CUISignalHub hub;
};

UHubStorage hubStorage;
int nHubLifetimes = 0;  // changed only during static initialisation and destruction (one thread)

}  // namespace

CUISignalHub& uiSignalHub = hubStorage.hub;

CUISignalHubLifetime::CUISignalHubLifetime()
{
    if (nHubLifetimes++ == 0) new (&hubStorage.hub) CUISignalHub();
}

CUISignalHubLifetime::~CUISignalHubLifetime()
{
    if (--nHubLifetimes == 0) hubStorage.hub.~CUISignalHub();
}

std::string _(const char* pszText)
{
    if (pszText == nullptr) return std::string();
    boost::optional<std::string> strTranslated = uiSignalHub.TranslateText(pszText);
    if (strTranslated) return *strTranslated;
    return std::string(pszText);
}

void ConsoleMessageBox(const std::string& strMessage, const std::string& strCaption, int /*nStyle*/)
{
    WriteDebugLog("%s: %s\n", strCaption.c_str(), strMessage.c_str());
    fprintf(stderr, "%s: %s\n", strCaption.c_str(), strMessage.c_str());
}

bool ConsoleConfirmFee(int64_t /*nFeeRequired*/, const std::string& /*strCaption*/)
{
    return true;
}

void ConnectConsoleUIHandlers()
{
    uiSignalHub.ShowMessageBox.connect(ConsoleMessageBox);
    uiSignalHub.ConfirmFee.connect(ConsoleConfirmFee);
}
