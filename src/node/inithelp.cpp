/*
 * Builds the option help as one string from two constant tables, one for the general options and
 * one for the SSL options. BuildOptionHelpText walks each table in order and passes its rows to
 * AppendOptionLine, which pads the option to the table's column width and adds the translated
 * description. The tables hold untranslated text, so translation happens on each call. The only
 * outside setting read here is fDaemonBuild, which has to be set before the call for the daemon's
 * form of the text.
 */
#include "node/inithelp.h"

#include "node/init.h"
#include "util/ui_interface.h"

namespace {

// One table row. Both pointers refer to string literals, which live as long as the program, so
// rows own nothing and need no freeing.
struct OptionHelpLine
{
    const char* pszOption;
    // The untranslated text, used as the lookup key for _(), so rewording it also changes the key.
    const char* pszDescription;
};

// Widths of the option column, two leading blanks included.
const size_t OPTION_COLUMN_WIDTH = 25;
// The longest SSL option takes 39 characters, 41 with the leading blanks, which leaves two blanks
// before its description.
const size_t SSL_OPTION_COLUMN_WIDTH = 43;

// The "-server" row is left out of the daemon's text.
const char* const pszServerOption = "-server";

// Row order is print order. Defaults quoted in the descriptions are plain text: editing one here
// changes no behaviour, and a default changed in the code must be changed here by hand.
const OptionHelpLine vMainOptions[] = {
    {"-conf=<file>", "Specify configuration file (default: quillaret.conf)"},
    {"-pid=<file>", "Specify pid file (default: quillaretd.pid)"},
    {"-gen", "Generate coins"},
    {"-gen=0", "Don't generate coins"},
    {"-datadir=<dir>", "Specify data directory"},
    {"-dbcache=<n>", "Set database cache size in megabytes (default: 25)"},
    {"-dblogsize=<n>", "Set database disk log size in megabytes (default: 100)"},
    {"-timeout=<n>", "Specify connection timeout (in milliseconds)"},
    {"-proxy=<ip:port>", "Connect through socks proxy"},
    {"-socks=<n>", "Select the version of socks proxy to use (4-5, default: 5)"},
    {"-tor=<ip:port>", "Use proxy to reach tor hidden services (default: same as -proxy)"},
    {"-dns", "Allow DNS lookups for -addnode, -seednode and -connect"},
    {"-port=<port>", "Listen for connections on <port> (default: 12377 or testnet: 22377)"},
    {"-maxconnections=<n>", "Maintain at most <n> connections to peers (default: 125)"},
    {"-addnode=<ip>", "Add a node to connect to and attempt to keep the connection open"},
    {"-connect=<ip>", "Connect only to the specified node(s)"},
    {"-seednode=<ip>", "Connect to a node to retrieve peer addresses, and disconnect"},
    {"-externalip=<ip>", "Specify your own public address"},
    {"-onlynet=<net>", "Only connect to nodes in network <net> (IPv4, IPv6 or Tor)"},
    {"-discover", "Discover own IP address (default: 1 when listening and no -externalip)"},
    {"-irc", "Find peers using internet relay chat (default: 0)"},
    {"-listen", "Accept connections from outside (default: 1 if no -proxy or -connect)"},
    {"-bind=<addr>", "Bind to given address. Use [host]:port notation for IPv6"},
    {"-dnsseed", "Find peers using DNS lookup (default: 1 unless -connect)"},
    {"-banscore=<n>", "Threshold for disconnecting misbehaving peers (default: 100)"},
    {"-bantime=<n>", "Number of seconds to keep misbehaving peers from reconnecting (default: 86400)"},
    {"-maxreceivebuffer=<n>", "Maximum per-connection receive buffer, <n>*1000 bytes (default: 5000)"},
    {"-maxsendbuffer=<n>", "Maximum per-connection send buffer, <n>*1000 bytes (default: 1000)"},
    {"-upnp", "Use UPnP to map the listening port (default: 1 when listening)"},
    {"-detachdb", "Detach block and address databases. Increases shutdown time (default: 0)"},
    {"-paytxfee=<amt>", "Fee per KB to add to transactions you send"},
    {"-mininput=<amt>",
     "When creating transactions, ignore inputs with value less than this (default: 0.0001)"},
    {pszServerOption, "Accept command line and JSON-RPC commands"},
    {"-testnet", "Use the test network"},
    {"-debug", "Output extra debugging information. Implies all other -debug* options"},
    {"-debugnet", "Output extra network debugging information"},
    {"-logtimestamps", "Prepend debug output with timestamp"},
    {"-printtoconsole", "Send trace/debug info to console instead of debug.log file"},
    {"-printtodebugger", "Send trace/debug info to debugger"},
    {"-rpcuser=<user>", "Username for JSON-RPC connections"},
    {"-rpcpassword=<pw>", "Password for JSON-RPC connections"},
    {"-rpcport=<port>", "Listen for JSON-RPC connections on <port> (default: 12378)"},
    {"-rpcallowip=<ip>", "Allow JSON-RPC connections from specified IP address"},
    {"-rpcconnect=<ip>", "Send commands to node running on <ip> (default: 127.0.0.1)"},
    {"-blocknotify=<cmd>",
     "Execute command when the best block changes (%s in cmd is replaced by block hash)"},
    {"-upgradewallet", "Upgrade wallet to latest format"},
    {"-keypool=<n>", "Set key pool size to <n> (default: 100)"},
    {"-rescan", "Rescan the block chain for missing wallet transactions"},
    {"-checkblocks=<n>", "How many blocks to check at startup (default: 2500, 0 = all)"},
    {"-checklevel=<n>", "How thorough the block verification is (0-6, default: 1)"},
    {"-loadblock=<file>", "Imports blocks from external blk000?.dat file"},
    {"-?", "This help message"},
};

const OptionHelpLine vSslOptions[] = {
    {"-rpcssl", "Use OpenSSL (https) for JSON-RPC connections"},
    {"-rpcsslcertificatechainfile=<file.cert>", "Server certificate file (default: server.cert)"},
    {"-rpcsslprivatekeyfile=<file.pem>", "Server private key (default: server.pem)"},
    {"-rpcsslciphers=<ciphers>",
     "Acceptable ciphers (default: TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH)"},
};

// Appends one finished row to strText. An option that fills or exceeds the column is not cut, but
// its description then follows without a gap, so a longer option may need a wider column.
void AppendOptionLine(std::string& strText, const OptionHelpLine& line, size_t nColumnWidth)
{
    std::string strColumn = std::string("  ") + line.pszOption;
    // The sizes are unsigned, so the test also keeps the subtraction from wrapping round. For
    // example, "-dns" with its two blanks is 6 long and gets 19 more in a 25-character column.
    if (strColumn.size() < nColumnWidth) strColumn.append(nColumnWidth - strColumn.size(), ' ');
    // The pieces are joined, not formatted, so the "%s" in the "-blocknotify" description is
    // printed as it stands.
    strText += strColumn + _(line.pszDescription) + "\n";
}

}  // namespace

std::string BuildOptionHelpText()
{
    std::string strText = _("Options:") + "\n";
    for (const OptionHelpLine& line : vMainOptions) {
        // Compares addresses, not characters. This works because the table row stores
        // pszServerOption itself; a separate "-server" literal in the row might not match.
        if (fDaemonBuild && line.pszOption == pszServerOption) continue;
        AppendOptionLine(strText, line, OPTION_COLUMN_WIDTH);
    }
    // The leading line break, which makes the empty line between the sections, is part of the text
    // handed to _(), so a translation has to carry it too.
    strText += _("\nSSL options: (see the README for setting up SSL)") + "\n";
    for (const OptionHelpLine& line : vSslOptions)
        AppendOptionLine(strText, line, SSL_OPTION_COLUMN_WIDTH);
    return strText;
}
