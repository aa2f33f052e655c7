#include "rpc/rpclistener.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/base58.h"
#include "net/net.h"
#include "node/init.h"
#include "node/shutdown.h"
#include "rpc/rpcserver.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/ui_interface.h"

std::atomic<int64_t> nRPCIdleTimeoutMs(30000);
std::atomic<int> nRPCConnectionsServed(0);
CRecursiveLock cs_THREAD_RPCHANDLER;
CRefusedPasswordLog refusedPasswordLog;

namespace {

// Running-thread counter slots: the listener with its accept completions, and the connection
// threads (the network stop waits for the latter).
const int RPC_LISTENER_SLOT = 4;
const int RPC_HANDLER_SLOT = 9;

const char* const pszDefaultCiphers = "TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH";

/** What a peer may still be sending when its connection ends is read and dropped for at most
 *  this long and this much: closing a socket with unread input makes the system reset the
 *  connection, and the reset can destroy the reply before the peer has read it. */
const auto tdLingerTime = std::chrono::milliseconds(500);
const size_t nLingerBytes = 65536;

/** Connection threads at once, counting those of connections closed to make room that have not
 *  ended yet: a connection closed that way notices at once, but one that was refused a password
 *  finishes its delay first. */
const int MAX_RPC_CONNECTION_THREADS = 2 * MAX_RPC_CONNECTIONS;

class AcceptedConnectionImpl;

/** The connection slots, shared by the listener, which admits connections, and the connection
 *  threads, which give theirs back. A connection holds its slot from its admission until it
 *  ends or until it is closed to make room. Safe for concurrent use. */
class CRPCSlots
{
public:
    /** Whether a connection accepted now would be admitted. */
    bool HasRoom();
    /** Gives the connection a slot, closing the oldest connection without authorization when
     *  either bound is reached; false when every slot is held by an authorized connection. */
    bool Admit(AcceptedConnectionImpl* pconn);
    /** The connection passed authorization: it keeps its slot until it ends. */
    void Authorized(AcceptedConnectionImpl* pconn);
    /** The connection ends. Called before it is destroyed. */
    void Release(AcceptedConnectionImpl* pconn);

private:
    std::mutex mutex;
    /** The admitted connections without authorization, oldest first. */
    std::list<AcceptedConnectionImpl*> listUnauthorized;
    int nHeld = 0;
};

CRPCSlots rpcSlots;

class AcceptedConnectionImpl : public AcceptedConnection
{
public:
    AcceptedConnectionImpl(const std::shared_ptr<boost::asio::ssl::context>& pcontextIn, bool fUseTls)
        : pcontext(pcontextIn),
          tlsStream(ioConnection, *pcontext),
          streamDevice(tlsStream, ioConnection, fUseTls, &limits),
          connectionStream(streamDevice, RPC_STREAM_BUFFER_SIZE)
    {
    }

    ~AcceptedConnectionImpl() override
    {
        // A connection closed to make room has nothing to deliver, and its slot is taken.
        if (fLingerOnClose && !limits.GivenUp()) {
            try {
                if (connectionStream.is_open()) connectionStream.close();
            } catch (const std::exception&) {
            }
            Linger();
        }
        rpcSlots.Release(this);
    }

    std::iostream& Stream() override { return connectionStream; }
    std::string PeerAddressToString() override { return peerEndpoint.address().to_string(); }
    void Close() override
    {
        try {
            if (connectionStream.is_open()) connectionStream.close();
        } catch (const std::exception&) {
            // The peer is gone; nothing is left to deliver.
        }
    }
    CStreamLimits* Limits() override { return &limits; }
    void MarkAuthorized() override { rpcSlots.Authorized(this); }

    /** From the listener: ends the connection's reads and writes, waking the operation that
     *  waits on them. */
    void GiveUp()
    {
        limits.GiveUp();
        boost::asio::post(ioConnection, [] {});
    }

    // The connection's own I/O context: its thread waits on it with time limits, which must not
    // run anybody else's handlers. Declared first, so it outlives the socket.
    boost::asio::io_context ioConnection;
    /** Shared with the listener: a connection may outlive it. */
    std::shared_ptr<boost::asio::ssl::context> pcontext;
    boost::asio::ip::tcp::endpoint peerEndpoint;
    SSLStream tlsStream;
    CStreamLimits limits;
    SSLIOStreamDevice streamDevice;
    SSLIOStream connectionStream;
    /** Set for connections that were served; a refused peer is closed at once, since the
     *  listener thread must not wait for it. */
    bool fLingerOnClose = false;
    // The connection's place among the slots; guarded by the slots' mutex.
    bool fHoldsSlot = false;
    bool fUnauthorized = false;
    std::list<AcceptedConnectionImpl*>::iterator itUnauthorized;

private:
    void Linger()
    {
        boost::asio::ip::tcp::socket& socket = tlsStream.next_layer();
        boost::system::error_code ec;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        if (ec) return;
        auto tpEnd = std::chrono::steady_clock::now() + tdLingerTime;
        size_t nDropped = 0;
        char buf[4096];
        while (nDropped < nLingerBytes) {
            bool fDone = false;
            size_t nRead = 0;
            ioConnection.restart();
            socket.async_read_some(boost::asio::buffer(buf),
                                   [&](const boost::system::error_code& ecRead, size_t n) {
                                       ec = ecRead;
                                       nRead = n;
                                       fDone = true;
                                   });
            ioConnection.run_one_until(tpEnd);
            if (!fDone) {
                socket.cancel(ec);
                while (!fDone)
                    ioConnection.run_one();
                return;
            }
            if (ec) return;  // the peer closed its end too
            nDropped += nRead;
        }
    }
};

bool CRPCSlots::HasRoom()
{
    std::lock_guard<std::mutex> lock(mutex);
    return nRPCConnectionsServed < MAX_RPC_CONNECTION_THREADS &&
           (nHeld < MAX_RPC_CONNECTIONS || !listUnauthorized.empty());
}

bool CRPCSlots::Admit(AcceptedConnectionImpl* pconn)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (nHeld >= MAX_RPC_CONNECTIONS ||
        listUnauthorized.size() >= static_cast<size_t>(MAX_RPC_UNAUTHORIZED_CONNECTIONS)) {
        if (listUnauthorized.empty()) return false;
        // The oldest has had the longest to send a head; a client with the password sends its
        // head as soon as it connects. The slot is free at once: the closed connection's thread
        // only has to notice.
        AcceptedConnectionImpl* pconnOldest = listUnauthorized.front();
        listUnauthorized.pop_front();
        pconnOldest->fUnauthorized = false;
        pconnOldest->fHoldsSlot = false;
        nHeld--;
        pconnOldest->GiveUp();
    }
    pconn->itUnauthorized = listUnauthorized.insert(listUnauthorized.end(), pconn);
    pconn->fUnauthorized = true;
    pconn->fHoldsSlot = true;
    nHeld++;
    return true;
}

void CRPCSlots::Authorized(AcceptedConnectionImpl* pconn)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!pconn->fUnauthorized) return;
    listUnauthorized.erase(pconn->itUnauthorized);
    pconn->fUnauthorized = false;
}

void CRPCSlots::Release(AcceptedConnectionImpl* pconn)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pconn->fUnauthorized) listUnauthorized.erase(pconn->itUnauthorized);
    if (pconn->fHoldsSlot) nHeld--;
    pconn->fUnauthorized = false;
    pconn->fHoldsSlot = false;
}

/** The listener's state for one run; completions run on its thread only. */
class CRPCListener
{
public:
    CRPCListener() : pcontext(std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::sslv23))
    {
    }

    boost::asio::io_context ioListener;
    std::shared_ptr<boost::asio::ssl::context> pcontext;
    bool fUseTls = false;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> vAcceptors;
    /** Acceptors without an outstanding accept because every connection slot was taken. */
    std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> vPaused;
    /** A connection accepted while an accept was under way that found every slot held by an
     *  authorized connection; it is served once a slot is free, and no accept starts until then. */
    std::unique_ptr<AcceptedConnectionImpl> connWaiting;

    void StartRPCAccept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor);
    void OnRPCAccept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor,
                     std::unique_ptr<AcceptedConnectionImpl> conn, const boost::system::error_code& ec);
    /** Admits the connection and starts its thread, or keeps it as connWaiting. */
    void ServeAccepted(std::unique_ptr<AcceptedConnectionImpl> conn);
    /** Serves the waiting connection and starts the accepts held back while all slots were
     *  taken, once there is room again. */
    void ResumeAccepts();
    void Listen(const boost::asio::ip::tcp::endpoint& endpoint, bool fV6Only,
                boost::system::error_code* pecV6Only);
};

void CRPCListener::StartRPCAccept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor)
{
    if (connWaiting || !rpcSlots.HasRoom()) {
        vPaused.push_back(acceptor);
        return;
    }
    auto conn = std::make_unique<AcceptedConnectionImpl>(pcontext, fUseTls);
    // The socket belongs to the connection's own I/O context; the accept runs on the listener's.
    boost::asio::ip::tcp::socket& socket = conn->tlsStream.next_layer();
    boost::asio::ip::tcp::endpoint& endpoint = conn->peerEndpoint;
    acceptor->async_accept(
        socket, endpoint,
        [this, acceptor, conn = std::move(conn)](const boost::system::error_code& ec) mutable {
            OnRPCAccept(acceptor, std::move(conn), ec);
        });
}

void CRPCListener::OnRPCAccept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor,
                               std::unique_ptr<AcceptedConnectionImpl> conn,
                               const boost::system::error_code& ec)
{
    vThreadRunCount[RPC_LISTENER_SLOT]++;

    if (ec) {
        conn.reset();
    } else if (!IsRPCClientAllowed(conn->peerEndpoint.address())) {
        // Refused quietly over TLS: a handshake would already tell the peer more than 403.
        if (!fUseTls) {
            conn->limits.SetInactivity(1000);
            conn->Stream() << FormatHTTPReply(403, "", false) << std::flush;
        }
        conn.reset();
    } else {
        ServeAccepted(std::move(conn));
    }

    // Closing the acceptor aborts its accept; only then is no further one started. After any
    // other failure (no descriptor left, say) the next accept waits for the listener's next
    // round: started at once it would fail at once, again and again.
    if (ec != boost::asio::error::operation_aborted && acceptor->is_open()) {
        if (ec)
            vPaused.push_back(acceptor);
        else
            StartRPCAccept(acceptor);
    }

    vThreadRunCount[RPC_LISTENER_SLOT]--;
}

void CRPCListener::ServeAccepted(std::unique_ptr<AcceptedConnectionImpl> conn)
{
    if (!rpcSlots.Admit(conn.get())) {
        connWaiting = std::move(conn);
        return;
    }
    conn->fLingerOnClose = true;
    nRPCConnectionsServed++;
    AcceptedConnectionImpl* pconn = conn.release();
    if (!StartDetachedThread(ThreadRPCConnection, pconn)) {
        WriteDebugLog("Failed to create RPC server client thread\n");
        delete pconn;
        nRPCConnectionsServed--;
    }
}

void CRPCListener::ResumeAccepts()
{
    if (connWaiting) {
        if (!rpcSlots.HasRoom()) return;
        ServeAccepted(std::move(connWaiting));
        if (connWaiting) return;
    }
    if (vPaused.empty() || !rpcSlots.HasRoom()) return;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> vResume;
    vResume.swap(vPaused);
    for (const auto& acceptor : vResume)
        if (acceptor->is_open()) StartRPCAccept(acceptor);
}

void CRPCListener::Listen(const boost::asio::ip::tcp::endpoint& endpoint, bool fV6Only,
                          boost::system::error_code* pecV6Only)
{
    auto acceptor = std::make_shared<boost::asio::ip::tcp::acceptor>(ioListener);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    if (pecV6Only) acceptor->set_option(boost::asio::ip::v6_only(fV6Only), *pecV6Only);
    acceptor->bind(endpoint);
    acceptor->listen(boost::asio::socket_base::max_listen_connections);
    vAcceptors.push_back(acceptor);
    StartRPCAccept(acceptor);
}

void ReportMissingPassword()
{
    std::string strWhat = "To use quillaretd";
    if (HasArg("-server"))
        strWhat = FormatString(_("To use the %s option").c_str(), "\"-server\"");
    else if (HasArg("-daemon"))
        strWhat = FormatString(_("To use the %s option").c_str(), "\"-daemon\"");

    unsigned char vchRand[32];
    GetStrongRandBytes(vchRand, sizeof(vchRand));
    std::string strSuggested = EncodeBase58(vchRand, vchRand + sizeof(vchRand));

    const std::string strFormat =
        _("%s, you must set a rpcpassword in the configuration file:\n %s\n"
          "It is recommended you use the following random password:\n"
          "rpcuser=quillaretrpc\n"
          "rpcpassword=%s\n"
          "(you do not need to remember this password)\n"
          "If the file does not exist, create it with owner-readable-only file permissions.\n");
    const std::string strConfigFile = ConfigFilePath().string();
    // A password written to "debug.log" would be one that others may read: the password itself
    // goes to the console alone.
    if (fDaemonBuild) {
        // The console shows the advice once, with lines that can be copied as they stand; the
        // log (unless it is the console) says what was wrong without them.
        std::fprintf(
            stderr, "%s: %s\n", _("Error").c_str(),
            FormatString(strFormat.c_str(), strWhat.c_str(), strConfigFile.c_str(), strSuggested.c_str())
                .c_str());
        std::fflush(stderr);
        if (!fLogToConsole)
            WriteDebugLog("%s: %s\n", _("Error").c_str(),
                          FormatString(_("%s, you must set a rpcpassword in the configuration file %s "
                                         "(a random password was suggested on the console)")
                                           .c_str(),
                                       strWhat.c_str(), strConfigFile.c_str())
                              .c_str());
    } else {
        // The message box is also logged, so it names the suggested password without giving it.
        uiSignalHub.ShowMessageBox(FormatString(strFormat.c_str(), strWhat.c_str(), strConfigFile.c_str(),
                                                _("(printed on the console only)").c_str()),
                                   _("Error"), MBS_OK | MBS_MODAL);
        std::fprintf(stderr, "rpcpassword=%s\n", strSuggested.c_str());
        std::fflush(stderr);
    }
    // A node that cannot serve what it was started for has failed, which its exit status says.
    nShutdownExitStatus = EXIT_FAILURE;
}

/** Shows why the server cannot run and stops the node with a failed status: a node started
 *  to serve JSON-RPC that serves nothing could not even be stopped with "stop". */
void StopForServerError(const std::string& strMessage)
{
    uiSignalHub.ShowMessageBox(strMessage, _("Error"), MBS_OK | MBS_MODAL);
    nShutdownExitStatus = EXIT_FAILURE;
    QueueShutdownRequest();
}

/** The reason of the first error in this thread's OpenSSL error queue (empty when none); empties
 *  the queue. */
std::string TakeTlsErrorText()
{
    unsigned long nError = ERR_get_error();
    const char* pszReason = nError != 0 ? ERR_reason_error_string(nError) : nullptr;
    std::string strText = pszReason != nullptr ? pszReason : nError != 0 ? std::to_string(nError) : "";
    ERR_clear_error();
    return strText;
}

/** Loads the server's certificate chain and private key and sets the cipher list; the reason
 *  when the server cannot serve TLS with them, else empty. A server without a usable
 *  certificate would accept connections and fail every handshake. */
std::string SetUpTlsContext(boost::asio::ssl::context& context)
{
    context.set_options(boost::asio::ssl::context::no_sslv2);
    // Nothing older than TLS 1.2, whatever the cipher list admits.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);

    boost::filesystem::path pathCert = RPCCertificateChainPath();
    boost::filesystem::path pathKey = DataDirFilePath("-rpcsslprivatekeyfile", "server.pem");
    boost::system::error_code ec;
    ERR_clear_error();
    // Both missing files are logged, so that one start tells all that is to be made.
    std::string strMissing;
    if (!boost::filesystem::exists(pathCert)) {
        WriteDebugLog("ThreadRPCServer ERROR: missing server certificate file %s\n",
                      pathCert.string().c_str());
        strMissing = FormatString(_("missing server certificate file %s").c_str(), pathCert.string().c_str());
    }
    if (!boost::filesystem::exists(pathKey)) {
        WriteDebugLog("ThreadRPCServer ERROR: missing server private key file %s\n",
                      pathKey.string().c_str());
        if (!strMissing.empty()) strMissing += "; ";
        strMissing += FormatString(_("missing server private key file %s").c_str(), pathKey.string().c_str());
    }
    if (!strMissing.empty()) return strMissing;
    if (context.use_certificate_chain_file(pathCert.string(), ec))
        return FormatString(_("cannot load the server certificate file %s (%s)").c_str(),
                            pathCert.string().c_str(), ec.message().c_str());
    if (context.use_private_key_file(pathKey.string(), boost::asio::ssl::context::pem, ec))
        return FormatString(_("cannot load the server private key file %s (%s)").c_str(),
                            pathKey.string().c_str(), ec.message().c_str());
    // A key of another type than the certificate's loads without complaint; it would fail only
    // in the handshakes.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1)
        return FormatString(_("the private key in %s does not match the certificate in %s (%s)").c_str(),
                            pathKey.string().c_str(), pathCert.string().c_str(), TakeTlsErrorText().c_str());

    std::string strCiphers = ReadStringArg("-rpcsslciphers", pszDefaultCiphers);
    if (SSL_CTX_set_cipher_list(context.native_handle(), strCiphers.c_str()) != 1)
        return FormatString(_("the cipher list \"%s\" of -rpcsslciphers is refused (%s)").c_str(),
                            strCiphers.c_str(), TakeTlsErrorText().c_str());
    return std::string();
}

void RunRPCServer()
{
    WriteDebugLog("ThreadRPCServer started\n");
    strRPCCredentials = ReadStringArg("-rpcuser", "") + ":" + ReadStringArg("-rpcpassword", "");
    if (ReadStringArg("-rpcpassword", "").empty()) {
        ReportMissingPassword();
        QueueShutdownRequest();
        return;
    }

    CRPCListener listener;
    listener.fUseTls = ReadBoolArg("-rpcssl", false);
    if (listener.fUseTls) {
        std::string strError = SetUpTlsContext(*listener.pcontext);
        if (!strError.empty()) {
            StopForServerError(FormatString(
                _("An error occurred while setting up TLS for the RPC port: %s").c_str(), strError.c_str()));
            return;
        }
    }

    bool fLoopbackOnly = !HasArg("-rpcallowip");
    int nPort = static_cast<int>(ReadIntArg("-rpcport", 12378));
    boost::asio::ip::address addressBind =
        fLoopbackOnly ? boost::asio::ip::address(boost::asio::ip::address_v6::loopback())
                      : boost::asio::ip::address(boost::asio::ip::address_v6::any());
    try {
        boost::system::error_code ecV6Only;
        listener.Listen(boost::asio::ip::tcp::endpoint(addressBind, static_cast<unsigned short>(nPort)),
                        fLoopbackOnly, &ecV6Only);
        if (fLoopbackOnly || ecV6Only) {
            boost::asio::ip::address addressBind4 =
                fLoopbackOnly ? boost::asio::ip::address(boost::asio::ip::address_v4::loopback())
                              : boost::asio::ip::address(boost::asio::ip::address_v4::any());
            listener.Listen(boost::asio::ip::tcp::endpoint(addressBind4, static_cast<unsigned short>(nPort)),
                            false, nullptr);
        }
    } catch (const boost::system::system_error& e) {
        StopForServerError(
            FormatString(_("An error occured while setting up the RPC port %i for listening: %s").c_str(),
                         nPort, e.what()));
        return;
    }

    // The listener does not count as running while it waits. The waits are short so that the
    // shut-down flag is seen without a completion, and a free connection slot soon.
    vThreadRunCount[RPC_LISTENER_SLOT]--;
    auto work = boost::asio::make_work_guard(listener.ioListener);
    while (!fShuttingDown) {
        listener.ioListener.run_one_for(std::chrono::milliseconds(100));
        listener.ResumeAccepts();
        refusedPasswordLog.Flush(std::chrono::steady_clock::now());
    }
    vThreadRunCount[RPC_LISTENER_SLOT]++;
    for (const auto& acceptor : listener.vAcceptors) {
        boost::system::error_code ecIgnored;
        acceptor->close(ecIgnored);
    }
}

}  // namespace

bool CheckRPCPasswordSet()
{
    if (!ReadStringArg("-rpcpassword", "").empty()) return true;
    ReportMissingPassword();
    return false;
}

void ThreadRPCServer(void*)
{
    SetThreadName("corvane-rpclist");
    try {
        vThreadRunCount[RPC_LISTENER_SLOT]++;
        RunRPCServer();
        vThreadRunCount[RPC_LISTENER_SLOT]--;
    } catch (const std::exception& e) {
        vThreadRunCount[RPC_LISTENER_SLOT]--;
        LogExceptionAndContinue(&e, "ThreadRPCServer()");
        return;
    } catch (...) {
        vThreadRunCount[RPC_LISTENER_SLOT]--;
        LogExceptionAndContinue(nullptr, "ThreadRPCServer()");
        return;
    }
    WriteDebugLog("ThreadRPCServer exited\n");
}

void CRefusedPasswordLog::TellUntold()
{
    if (nUntold == 0) return;
    WriteDebugLog("ThreadRPCServer ... and %d more incorrect password attempts refused\n", nUntold);
    nUntold = 0;
}

void CRefusedPasswordLog::Refused(const std::string& strPeer, std::chrono::steady_clock::time_point tpNow)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (tpNow - tpSecondStart >= std::chrono::seconds(1)) {
        TellUntold();
        tpSecondStart = tpNow;
        nLinesInSecond = 0;
    }
    if (nLinesInSecond < MAX_REFUSED_LOG_LINES) {
        nLinesInSecond++;
        WriteDebugLog("ThreadRPCServer incorrect password attempt from %s\n", strPeer.c_str());
    } else {
        nUntold++;
    }
}

void CRefusedPasswordLog::Flush(std::chrono::steady_clock::time_point tpNow)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (tpNow - tpSecondStart >= std::chrono::seconds(1)) TellUntold();
}

void CRefusedPasswordLog::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    tpSecondStart = std::chrono::steady_clock::time_point();
    nLinesInSecond = 0;
    nUntold = 0;
}

bool IsRPCClientAllowed(const boost::asio::ip::address& addressIn)
{
    boost::asio::ip::address address = addressIn;
    // A dual-stack socket shows an IPv4 peer in the mapped form only. The IPv4-compatible form
    // (::a.b.c.d) is an IPv6 source anyone on the link may send: read as IPv4 it would pass for
    // loopback or for an allowed IPv4 host.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (address.is_v4() && address.to_v4().to_bytes()[0] == 127) return true;
    if (address.is_v6() && address.to_v6() == boost::asio::ip::address_v6::loopback()) return true;

    std::string strAddress = address.to_string();
    for (const std::string& strAllow : ReadMultiArgs("-rpcallowip"))
        if (MatchesWildcard(strAddress, strAllow)) return true;
    return false;
}

std::string ExecuteRPCBatch(const JSONArray& vRequests)
{
    JSONArray vReplies;
    vReplies.reserve(vRequests.size());
    for (const CJSONValue& valueRequest : vRequests) {
        CRPCRequest request;
        try {
            request.Parse(valueRequest);
            CJSONValue result = rpcCommandTable.Dispatch(request.strMethod, request.params);
            vReplies.push_back(MakeJSONRPCReplyObject(result, CJSONValue(), request.id));
        } catch (const CJSONValue& objError) {
            vReplies.push_back(MakeJSONRPCReplyObject(CJSONValue(), objError, request.id));
        } catch (const std::exception& e) {
            vReplies.push_back(
                MakeJSONRPCReplyObject(CJSONValue(), MakeJSONRPCError(-32700, e.what()), request.id));
        }
    }
    return WriteJSON(CJSONValue(std::move(vReplies))) + "\n";
}

void ServeRPCConnection(AcceptedConnection& conn)
{
    std::iostream& stream = conn.Stream();
    CStreamLimits* pLimits = conn.Limits();
    bool fKeepOpen = true;
    bool fAuthorized = false;
    while (!fShuttingDown) {
        // The wait for the next request ends with shut-down too: the node stop waits for every
        // connection thread.
        if (pLimits) pLimits->SetDeadline(nRPCIdleTimeoutMs, true);
        HTTPHeaderMap mapHeaders;
        int nProto = 0, nContentLength = 0;
        ReadHTTPHead(stream, mapHeaders, nProto, nContentLength);
        // Closed, failed, too slow, or over the head bounds: there is no request to answer,
        // and a reply the client did not ask for could be taken for the answer to its next.
        if (!stream) return;
        if (pLimits) pLimits->SetInactivity(nRPCIdleTimeoutMs);

        if (mapHeaders.count("authorization") == 0) {
            stream << FormatHTTPReply(401, "", false) << std::flush;
            return;
        }
        if (!IsHTTPAuthorized(mapHeaders)) {
            refusedPasswordLog.Refused(conn.PeerAddressToString(), std::chrono::steady_clock::now());
            // A short password is worth guessing; slow the guesses down.
            if (ReadStringArg("-rpcpassword", "").size() < 20) SleepMillis(250);
            stream << FormatHTTPReply(401, "", false) << std::flush;
            return;
        }
        if (!fAuthorized) {
            fAuthorized = true;
            conn.MarkAuthorized();
        }

        std::string strBody;
        bool fBodyCut = false;
        if (ReadHTTPBody(stream, nContentLength, strBody, false)) {
            SetHTTPConnectionHeader(mapHeaders, nProto);
            fBodyCut = strBody.size() < static_cast<size_t>(nContentLength);
        }
        // A body cut short leaves the stream failed; the reply is still written.
        stream.clear();
        auto it = mapHeaders.find("connection");
        if (it != mapHeaders.end() && it->second == "close") fKeepOpen = false;

        CRPCRequest request;
        try {
            CJSONValue valueRequest;
            // A cut body is not completed with zero bytes, which would take memory for what the
            // client never sent only to fail the parse.
            if (fBodyCut || !ReadJSON(strBody, valueRequest)) throw MakeJSONRPCError(-32700, "Parse error");
            std::string strReply;
            if (valueRequest.Type() == JSON_OBJ) {
                request.Parse(valueRequest);
                CJSONValue result = rpcCommandTable.Dispatch(request.strMethod, request.params);
                strReply = FormatJSONRPCReply(result, CJSONValue(), request.id);
            } else if (valueRequest.Type() == JSON_ARRAY) {
                strReply = ExecuteRPCBatch(valueRequest.GetArray());
            } else {
                throw MakeJSONRPCError(-32700, "Top-level object parse error");
            }
            stream << FormatHTTPReply(200, strReply, fKeepOpen) << std::flush;
        } catch (const CJSONValue& objError) {
            WriteJSONRPCErrorReply(stream, objError, request.id);
            return;
        } catch (const std::exception& e) {
            WriteJSONRPCErrorReply(stream, MakeJSONRPCError(-32700, e.what()), request.id);
            return;
        }
        if (!fKeepOpen) break;
    }
    conn.Close();
}

void ThreadRPCConnection(void* parg)
{
    std::unique_ptr<AcceptedConnection> conn(static_cast<AcceptedConnection*>(parg));
    SetThreadName("corvane-rpchand");
    {
        LOCK(cs_THREAD_RPCHANDLER);
        vThreadRunCount[RPC_HANDLER_SLOT]++;
    }
    try {
        ServeRPCConnection(*conn);
    } catch (const std::exception& e) {
        LogExceptionAndContinue(&e, "ThreadRPCConnection()");
    } catch (...) {
        LogExceptionAndContinue(nullptr, "ThreadRPCConnection()");
    }
    conn.reset();
    {
        LOCK(cs_THREAD_RPCHANDLER);
        vThreadRunCount[RPC_HANDLER_SLOT]--;
    }
    nRPCConnectionsServed--;
}
