#include "platform/net/HTTPTransport.h"

#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/AddressRules.h"
#include "platform/net/CATrust.h"
#include "platform/net/CurlLibrary.h"
#include "platform/net/HTTPTransportTesting.h"
#include "platform/net/TLSSessionCache.h"

namespace platform {

namespace {

// libcurl, for code that only runs once the worker has loaded it.
const CurlLibrary& curl() {
  return *CurlLibrary::shared();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

long toMilliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // 0 (and nonsense) means no limit
  const double ms = seconds * 1000.0;
  return ms >= 1e12 ? 1000000000000L : std::max(1L, static_cast<long>(ms));
}

// The one road from the worker to the main thread: every outcome passes here.
void completeOnMain(HTTPTransport::Completion completion, std::optional<HTTPResponse> response,
                    std::optional<HTTPError> error) {
  if (!completion) return;
  dispatchMainAsync([completion = std::move(completion), response = std::move(response),
                     error = std::move(error)]() mutable {
    auto callback = std::move(completion);
    if (error) {
      callback(nullptr, &*error);
    } else {
      callback(&*response, nullptr);
    }
  });
}

const char* describe(long code) {
  switch (code) {
    case kHTTPErrorCancelled:
      return "cancelled";
    case kHTTPErrorBadURL:
      return "unsupported URL";
    case kHTTPErrorTimedOut:
      return "The request timed out.";
    case kHTTPErrorUnsupportedURL:
      return "unsupported URL";
    case kHTTPErrorCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kHTTPErrorCannotConnectToHost:
      return "Could not connect to the server.";
    case kHTTPErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case kHTTPErrorHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case kHTTPErrorBadServerResponse:
      return "The server returned a response that could not be understood.";
    case kHTTPErrorDataLengthExceedsMaximum:
      return "The resource exceeds the maximum size.";
    case kHTTPErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kHTTPErrorServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    default:
      return "An unknown error occurred.";
  }
}

long mapCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kHTTPErrorTimedOut;
    case CURLE_COULDNT_CONNECT:
      return kHTTPErrorCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHTTPErrorCannotFindHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return kHTTPErrorNetworkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return kHTTPErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return kHTTPErrorSecureConnectionFailed;
    case CURLE_URL_MALFORMAT:
      return kHTTPErrorBadURL;
    case CURLE_FILESIZE_EXCEEDED:
      return kHTTPErrorDataLengthExceedsMaximum;
    case CURLE_TOO_MANY_REDIRECTS:
      return kHTTPErrorHTTPTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    // A transfer's own scheme is judged before it runs (see configure), so libcurl refuses a
    // protocol only at a redirect (told apart in finish) or for a reply that is no HTTP it reads:
    // a status line it cannot make out (taken for HTTP/0.9) or of an unknown version.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHTTPErrorBadServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
      return kHTTPErrorCancelled;
    default:
      return kHTTPErrorUnknown;
  }
}

// Why a transfer failed when the transport had stopped (the process is ending).
constexpr const char* kStoppedDetail = "the HTTP transport has stopped";

HTTPError makeError(long code, const std::string& url, const std::string& detail) {
  HTTPError error;
  error.code = code;
  error.userInfo["NSLocalizedDescription"] = describe(code);
  error.userInfo["NSErrorFailingURLStringKey"] = url;
  if (!detail.empty()) error.userInfo["NSDebugDescription"] = detail;
  return error;
}

}  // namespace

void HTTPRequest::setValue(const std::string& value, const std::string& header) {
  for (auto& [name, existing] : headers) {
    if (equalsIgnoringCase(name, header)) {
      existing = value;
      return;
    }
  }
  headers.emplace_back(header, value);
}

std::optional<std::string> HTTPResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HTTPResponse::headerValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

void HTTPTransport::setTrustedCAFile(const std::string& pemPath) {
  setCurrentCAFile(pemPath);
}

std::string HTTPTransport::trustedCAFile() {
  return currentCAFile();
}

namespace {

// One transfer: owned by the worker thread from the moment it is picked up.
struct Transfer {
  std::uint64_t id = 0;
  HTTPRequest request;
  HTTPTransport::Completion completion;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::shared_ptr<TLSSessionCache> sessions;  // outlives `easy`, which points to its share
  X509_STORE* trustStore = nullptr;           // one reference, handed to each handshake's context
  // A transfer that began on plain http consults the CA file only when a redirect takes it to
  // https: the file (this path) is read then, at that hop's handshake. Why it could not be used.
  std::string trustFileAtHandshake;
  std::string trustProblem;
  HTTPResponse response;
  bool bodyTooLarge = false;
  // The request's address as read once and handed to libcurl (outlives `easy`, which uses it).
  std::optional<RequestAddress> address;
  bool startedSecure = false;  // began on https: redirects may only go to https
  // The schemes libcurl may use, at the first request and every redirect (schemesAllowed).
  const char* allowedSchemes = "";
  // Set when the request's redirects must stay on its origin (and are followed at all).
  std::optional<Origin> origin;
  // Why the transfer was stopped at a redirect's target, before anything went there.
  RedirectVerdict refusedRedirect = RedirectVerdict::Follow;
  // How many requests have gone out: the first, and one for each redirect that got as far.
  long requestsSent = 0;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (headerList) curl().slist_free_all(headerList);
    if (easy) curl().easy_cleanup(easy);
    X509_STORE_free(trustStore);
  }

  // Called by libcurl as each request (the first, and every redirect's) is about to go out. The
  // target is judged here too: a connection that libcurl took over from an earlier hop opens no
  // socket and looks up no name, and its request must not go out either.
  static int onRequest(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    if (!transfer->mayGoOn()) return CURL_PREREQFUNC_ABORT;
    ++transfer->requestsSent;
    return CURL_PREREQFUNC_OK;
  }

  // Called by libcurl before it looks up a host's name (none is looked up for a name it has just
  // looked up) and before each connection it opens, once the socket is made: whichever comes
  // first, nothing has gone to the host yet, not even a name lookup or a connection attempt.
  static int onResolverStart(void*, void*, void* self) {
    return static_cast<Transfer*>(self)->mayGoOn() ? 0 : 1;
  }
  static int onSocket(void* self, curl_socket_t, curlsocktype) {
    return static_cast<Transfer*>(self)->mayGoOn() ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
  }

  // Gives the handshake's context the CA file's store as its only trust.
  static CURLcode onSSLContext(CURL*, void* context, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    if (!transfer->trustStore && !transfer->trustFileAtHandshake.empty()) {
      transfer->trustStore =
          loadTrustStore(transfer->trustFileAtHandshake, nullptr, transfer->trustProblem);
    }
    if (!transfer->trustStore || X509_STORE_up_ref(transfer->trustStore) != 1) {
      return CURLE_SSL_CACERT_BADFILE;
    }
    curl().ssl_ctx_set_cert_store(static_cast<SSL_CTX*>(context), transfer->trustStore);
    return CURLE_OK;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    // Stop before the body outgrows the limit, so an endless reply cannot fill memory.
    if (transfer->response.body.size() + bytes > HTTPTransport::kMaxBodyBytes) {
      transfer->bodyTooLarge = true;
      return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim (100) or redirecting reply came before; keep only the
      // headers of the reply that is handed on.
      transfer->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Handed on to the caller only: which redirect is followed, and where to, is libcurl's own
      // reading of the reply (it skips a Location that is empty, and white space of every kind
      // around one), judged as libcurl went on (mayGoOn, endedAtARedirect).
      transfer->response.headers.emplace_back(trim(line.substr(0, colon)),
                                              trim(line.substr(colon + 1)));
    }
    return bytes;
  }

  // Whether the transfer may go on to the address libcurl is about to reach; records why not
  // otherwise. Its own address was judged before it ran; a redirect's target is judged as libcurl
  // read it from the reply and resolved it (its effective address from the moment it follows),
  // so the rule sees exactly where libcurl goes, however the Location was spelled.
  bool mayGoOn() {
    long redirects = 0;
    curl().easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (!origin || redirects == 0) return true;
    const char* target = nullptr;
    curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target);
    const auto verdict = judgeRedirectWithinOrigin(*origin, target ? target : "", nullptr);
    if (verdict == RedirectVerdict::Follow) return true;
    refusedRedirect = verdict;
    return false;
  }

  // Whether libcurl read a redirect's target and sent nothing to it: it has followed one more
  // redirect than requests went out after the first. A transfer that failed so failed at that
  // redirect (libcurl could not read the target, or refused its scheme), and libcurl alone
  // decided that the reply was a redirect and which Location it named.
  bool endedAtARedirect() const {
    long redirects = 0;
    curl().easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    return redirects > 0 && redirects >= requestsSent;
  }
};

bool configure(Transfer& transfer, TLSSessionCacheSlot& sessions);
void finish(std::unique_ptr<Transfer> transfer, CURLcode result, TLSSessionCacheSlot& sessions);

}  // namespace

struct HTTPTransport::Worker {
  void run();
  void work();
  void refuseEverything(const std::string& reason);
  void endEverything(const CurlLibrary& lib, std::deque<std::unique_ptr<Transfer>>& notStarted);
  void wake(CURLM* handle);

  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancellations;
  // Null until the worker has loaded libcurl and made it (set once, under `mutex`); until then,
  // and for good when libcurl is missing, the worker waits on `woken` instead. Never freed: a
  // start() or cancel() may still wake it after the worker has ended.
  CURLM* multi = nullptr;
  std::condition_variable woken;
  // Set for good by stop(), under `mutex`: the worker ends and nothing more is queued for it.
  bool stopping = false;
  // Started with the first transfer, under `mutex`; taken by the stop() that joins it.
  std::thread thread;
  // Set under `mutex` as the worker's last step, so that stop() can wait for it with a bound.
  bool ended = false;
  std::condition_variable endedChanged;
  // Set under `mutex` by the stop() that took the thread, once it is joined: every other stop()
  // waits for this, with its own bound.
  bool joined = false;
  std::condition_variable joinedChanged;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running;  // worker thread only
  TLSSessionCacheSlot sessions;                                          // worker thread only
};

HTTPTransport& HTTPTransport::shared() {
  // Never destroyed: the worker may still be reporting while static objects are torn down, and
  // the main run loop it reports to is a static object too.
  static HTTPTransport* const transport = new HTTPTransport();
  return *transport;
}

// Nothing is loaded or started here: the worker thread, and libcurl with it, come with the first
// transfer.
HTTPTransport::HTTPTransport() : worker_(std::make_unique<Worker>()) {}

namespace {

std::mutex responderMutex;
std::shared_ptr<HTTPResponder> installedResponder;
// The transfers the responder took, so that a cancel reaches the one that holds the transfer.
std::unordered_map<std::uint64_t, std::weak_ptr<HTTPResponder>> respondedTransfers;

std::shared_ptr<HTTPResponder> responder() {
  std::lock_guard lock(responderMutex);
  return installedResponder;
}

}  // namespace

void HTTPTransport::setResponder(std::shared_ptr<HTTPResponder> responder) {
  std::lock_guard lock(responderMutex);
  installedResponder = std::move(responder);
  // A responder that has gone answers nothing more: forget its transfers.
  std::erase_if(respondedTransfers, [](const auto& entry) { return entry.second.expired(); });
}

std::uint64_t HTTPTransport::start(HTTPRequest request, Completion completion) {
  if (auto answering = responder()) {
    const auto id = nextId_.fetch_add(1);
    {
      std::lock_guard lock(responderMutex);
      respondedTransfers[id] = answering;
    }
    answering->start(id, std::move(request),
                     [id, completion = std::move(completion)](const HTTPResponse* response,
                                                              const HTTPError* error) {
                       {
                         std::lock_guard lock(responderMutex);
                         respondedTransfers.erase(id);
                       }
                       if (completion) completion(response, error);
                     });
    return id;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->id = nextId_.fetch_add(1);
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  const auto id = transfer->id;
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(worker_->mutex);
    if (!worker_->stopping) {
      if (!worker_->thread.joinable()) {
        worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
      }
      worker_->incoming.push_back(std::move(transfer));
      multi = worker_->multi;
    }
  }
  if (transfer) {
    completeOnMain(std::move(transfer->completion), std::nullopt,
                   makeError(kHTTPErrorCancelled, transfer->request.url, kStoppedDetail));
    return id;
  }
  worker_->wake(multi);
  return id;
}

void HTTPTransport::cancel(std::uint64_t id) {
  std::shared_ptr<HTTPResponder> holder;
  {
    std::lock_guard lock(responderMutex);
    if (auto it = respondedTransfers.find(id); it != respondedTransfers.end()) {
      holder = it->second.lock();
    }
  }
  if (holder) {
    holder->cancel(id);
    return;
  }
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(worker_->mutex);
    if (worker_->stopping) return;  // every transfer has been cancelled already
    worker_->cancellations.push_back(id);
    multi = worker_->multi;
  }
  worker_->wake(multi);
}

bool HTTPTransport::stop(double timeoutSeconds) {
  // No wait for a negative or NaN limit; at most about 31 years, as a longer one would overflow
  // the clock's count.
  const double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0.0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(seconds));
  Worker& worker = *worker_;
  std::unique_lock lock(worker.mutex);
  worker.stopping = true;  // no worker starts from here on
  // None was ever started: the thread is taken only once the worker has ended.
  if (!worker.thread.joinable() && !worker.ended) return true;
  worker.wake(worker.multi);
  if (!worker.endedChanged.wait_until(lock, deadline, [&] { return worker.ended; })) return false;
  if (!worker.thread.joinable()) {
    // Another stop() took the thread to join it (only one caller may): wait until it has.
    return worker.joinedChanged.wait_until(lock, deadline, [&] { return worker.joined; });
  }
  std::thread thread = std::move(worker.thread);
  lock.unlock();
  thread.join();  // all that is left of it is the thread's own exit
  lock.lock();
  worker.joined = true;
  worker.joinedChanged.notify_all();
  return true;
}

// `handle` is `multi` as read under the lock together with the queue change: if it was still
// null, the worker has not yet taken the lock to publish it, and drains the queues right after.
void HTTPTransport::Worker::wake(CURLM* handle) {
  if (handle) {
    curl().multi_wakeup(handle);
  } else {
    woken.notify_one();
  }
}

HTTPTransport::~HTTPTransport() = default;

namespace {

// False when the transfer cannot run. A transfer refused for its address or its trust has had its
// failure reported here already and its completion is spent, so the caller's generic report of a
// failed set-up reaches nobody.
bool configure(Transfer& transfer, TLSSessionCacheSlot& sessions) {
  const CurlLibrary& lib = curl();
  const auto setopt = lib.easy_setopt;
  const HTTPRequest& request = transfer.request;
  const auto refuse = [&transfer](long code, const std::string& why) {
    completeOnMain(std::move(transfer.completion), std::nullopt,
                   makeError(code, transfer.request.url, why));
    transfer.completion = nullptr;  // spent: a moved-from function need not be empty
    return false;
  };

  // The address is read once, by libcurl's parser with no scheme guessed, and libcurl is handed
  // that very reading: the scheme, host and port judged here are the ones it runs. An address
  // that cannot be read so (libcurl would guess "https:8443/x" to be plain http to a host named
  // "https") is refused before any name is looked up.
  transfer.address = RequestAddress::read(request.url);
  if (!transfer.address) {
    return refuse(kHTTPErrorBadURL, "the address cannot be read as scheme://host");
  }
  const Origin& origin = transfer.address->origin();
  if (origin.scheme != "http" && origin.scheme != "https") {
    return refuse(kHTTPErrorUnsupportedURL, "only http and https addresses are supported");
  }
  transfer.startedSecure = origin.scheme == "https";

  // The CA file is read for every HTTPS transfer, so the handshake verifies against the file as
  // it is now: libcurl's store cached on the multi handle is keyed by the file's path and would go
  // on trusting what an earlier version of the file held. Without a usable file nothing is
  // trusted; there is no falling back to the system store. Plain http has nothing to verify, so a
  // transfer that begins there does not read the file (see the redirect case below).
  const std::string caFile = currentCAFile();
  std::optional<TrustFile> trust;
  if (!caFile.empty() && transfer.startedSecure) {
    if (lib.ssl_ctx_set_cert_store) {
      transfer.trustStore = loadTrustStore(caFile, &trust, transfer.trustProblem);
    } else {
      // libcurl parses the bytes itself; a file without a certificate fails its handshake.
      trust = readTrustFile(caFile, transfer.trustProblem);
    }
    if (!transfer.trustProblem.empty()) {
      return refuse(kHTTPErrorServerCertificateUntrusted, transfer.trustProblem);
    }
  }

  CURL* easy = lib.easy_init();
  if (!easy) return false;
  transfer.easy = easy;
  transfer.response.url = request.url;

  setopt(easy, CURLOPT_PRIVATE, &transfer);
  setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
  setopt(easy, CURLOPT_CURLU, transfer.address->handle());
  setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Every request on a connection of its own, as the service expects no kept-alive sessions.
  setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  setopt(easy, CURLOPT_FORBID_REUSE, 1L);

  bool mayGoOnToHTTPS = true;
  setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) {
    // The CA file alone: no system file or path beside it, and no store libcurl cached for
    // earlier transfers in its place.
    setopt(easy, CURLOPT_CAINFO, nullptr);
    setopt(easy, CURLOPT_CAPATH, nullptr);
    setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  if (transfer.trustStore) {
    // Parsed once per version of the file (see TrustStoreCache) and handed to each handshake.
    setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSSLContext);
    setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
  } else if (trust) {
    // libcurl runs on another TLS library: the bytes just read, for it to parse (one that takes
    // none, as the GnuTLS build, then verifies against nothing and fails the handshake).
    curl_blob blob{trust->pem.data(), trust->pem.size(), CURL_BLOB_COPY};
    setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  } else if (!caFile.empty() && request.followRedirects) {
    // Began on plain http, but a redirect may take it to https: that hop trusts the CA file as it
    // is when its handshake starts, or fails as untrusted. Where the file cannot be handed to the
    // handshake, the transfer stays on plain http rather than trust anything else.
    if (lib.ssl_ctx_set_cert_store) {
      transfer.trustFileAtHandshake = caFile;
      setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSSLContext);
      setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
    } else {
      mayGoOnToHTTPS = false;
    }
  }
  // A transfer that began on https stays on https: a redirect to any other scheme is refused
  // before a connection is made, so a body or an address holding tokens never goes out in clear.
  // One that began on plain http (a development server's script bundle) may go on to https. The
  // first request's scheme is the parsed address's; libcurl checks every redirect against both
  // lists, so both name the schemes allowed to the whole transfer.
  transfer.allowedSchemes = schemesAllowed(origin.scheme, mayGoOnToHTTPS);
  setopt(easy, CURLOPT_PROTOCOLS_STR, transfer.allowedSchemes);
  setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, transfer.allowedSchemes);
  setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onRequest);
  setopt(easy, CURLOPT_PREREQDATA, &transfer);
  setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &Transfer::onResolverStart);
  setopt(easy, CURLOPT_RESOLVER_START_DATA, &transfer);
  setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocket);
  setopt(easy, CURLOPT_SOCKOPTDATA, &transfer);
  // Resumes TLS sessions made under this same trust; without a cache, a full handshake. Keyed by
  // the very bytes handed over above, so a session verified under other contents of the file is
  // never resumed. A plain-http transfer under a CA file takes none: which bytes its https hop
  // will trust is not known yet.
  if (trust || caFile.empty()) {
    transfer.sessions = sessions.cacheFor(lib, trust ? trust->identity : std::string());
    if (transfer.sessions) setopt(easy, CURLOPT_SHARE, transfer.sessions->handle());
  }

  setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  if (request.followRedirects && request.redirectsStayOnOrigin) transfer.origin = origin;
  setopt(easy, CURLOPT_MAXREDIRS, HTTPTransport::kMaxRedirects);
  setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, toMilliseconds(request.connectTimeoutSeconds));
  setopt(easy, CURLOPT_TIMEOUT_MS, toMilliseconds(request.totalTimeoutSeconds));
  setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HTTPTransport::kMaxBodyBytes));
  setopt(easy, CURLOPT_USERAGENT, "Halvane/1.0");

  setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  setopt(easy, CURLOPT_WRITEDATA, &transfer);
  setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  setopt(easy, CURLOPT_HEADERDATA, &transfer);

  const std::string& method = request.method;
  if (method == "GET" && request.body.empty()) {
    setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST" || !request.body.empty()) {
      setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    if (method != "POST") setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool hasExpect = false;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    hasExpect = hasExpect || equalsIgnoringCase(name, "Expect");
    hasContentType = hasContentType || equalsIgnoringCase(name, "Content-Type");
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    transfer.headerList = lib.slist_append(transfer.headerList, line.c_str());
  }
  // libcurl would otherwise add headers of its own that the caller did not ask for: a wait for
  // "100 Continue" before large bodies and a form content type on every body.
  if (!hasExpect) transfer.headerList = lib.slist_append(transfer.headerList, "Expect:");
  if (!hasContentType) transfer.headerList = lib.slist_append(transfer.headerList, "Content-Type:");
  setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
  return true;
}

// Whether the transfer failed in or because of its TLS handshake: a TLS error, or a connection
// that was made but never finished its handshake.
bool handshakeFailed(const CurlLibrary& lib, CURL* easy, CURLcode result) {
  if (mapCurlCode(result) == kHTTPErrorSecureConnectionFailed ||
      mapCurlCode(result) == kHTTPErrorServerCertificateUntrusted) {
    return true;
  }
  curl_off_t connected = 0;
  curl_off_t secured = 0;
  const char* scheme = nullptr;
  lib.easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
  lib.easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured);
  lib.easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
  const bool secure = scheme && equalsIgnoringCase(scheme, "https");
  return secure && connected > 0 && secured == 0;
}

void finish(std::unique_ptr<Transfer> transfer, CURLcode result, TLSSessionCacheSlot& sessions) {
  const CurlLibrary& lib = curl();
  const std::string& url = transfer->request.url;
  // No session that came near a failed handshake is offered again: the whole cache goes.
  if (result != CURLE_OK && handshakeFailed(lib, transfer->easy, result)) {
    sessions.discard(transfer->sessions);
  }
  if (result == CURLE_OK) {
    long status = 0;
    lib.easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    const char* effective = nullptr;
    lib.easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
    transfer->response.statusCode = status;
    if (effective) transfer->response.url = effective;
    completeOnMain(std::move(transfer->completion), std::move(transfer->response), std::nullopt);
    return;
  }
  long code = mapCurlCode(result);
  if (transfer->bodyTooLarge) code = kHTTPErrorDataLengthExceedsMaximum;
  std::string detail = transfer->errorText[0] ? transfer->errorText : lib.easy_strerror(result);
  if (!transfer->trustProblem.empty()) {
    // A redirect to https, whose handshake found the CA file unusable.
    code = kHTTPErrorServerCertificateUntrusted;
    detail = transfer->trustProblem;
  }
  // A refused redirect: refused by the origin rule before anything went to the target, or by
  // libcurl as it was about to follow (the transfer ended at a redirect, with libcurl's failure to
  // read the target or to use its scheme). The target is left out of the detail, as its address
  // may carry a token.
  const RedirectVerdict refused = transfer->refusedRedirect;
  const bool atRedirect = transfer->endedAtARedirect();
  if (refused == RedirectVerdict::Unreadable || (atRedirect && result == CURLE_URL_MALFORMAT)) {
    // The server's own fault, as with any reply this request cannot use.
    code = kHTTPErrorBadServerResponse;
    detail = "a redirect to an address that cannot be read was refused";
  } else if (refused == RedirectVerdict::OtherOrigin) {
    // Not a TLS failure and not a cancel: the server answered with a reply this request cannot
    // use, as any status outside success is for the SDK.
    code = kHTTPErrorBadServerResponse;
    detail = "a redirect to another origin was refused";
  } else if (refused == RedirectVerdict::Insecure ||
             (atRedirect && result == CURLE_UNSUPPORTED_PROTOCOL && transfer->startedSecure)) {
    // A redirect from https to anything else: a secure connection could not be kept.
    code = kHTTPErrorSecureConnectionFailed;
    detail = "a redirect from https to an address that is not https was refused";
  } else if (atRedirect && result == CURLE_UNSUPPORTED_PROTOCOL) {
    // From plain http to another scheme, or to https where that is not allowed (schemesAllowed).
    code = kHTTPErrorUnsupportedURL;
    detail = std::string("a redirect to an address that is not ") +
             (std::string_view(transfer->allowedSchemes) == "http" ? "http" : "http or https") +
             " was refused";
  }
  completeOnMain(std::move(transfer->completion), std::nullopt, makeError(code, url, detail));
}

}  // namespace

namespace {

std::mutex endStepMutex;
std::function<void(bool ended)> endStep;  // tests only

}  // namespace

void setHTTPWorkerEndStep(std::function<void(bool ended)> step) {
  std::lock_guard lock(endStepMutex);
  endStep = std::move(step);
}

void HTTPTransport::Worker::run() {
  work();
  std::function<void(bool ended)> step;
  {
    std::lock_guard lock(endStepMutex);
    step = endStep;
  }
  if (step) step(false);
  {
    std::lock_guard lock(mutex);
    ended = true;
    endedChanged.notify_all();
  }
  if (step) step(true);
}

// Runs transfers until stop().
void HTTPTransport::Worker::work() {
  const CurlLibrary* lib = CurlLibrary::shared();
  if (!lib) return refuseEverything("libcurl could not be loaded: " + CurlLibrary::loadError());
  // One multi handle for the life of the process: it keeps the parsed CA store between
  // transfers, where each standalone easy handle would read the whole bundle again.
  CURLM* handle = lib->multi_init();
  if (!handle) return refuseEverything("libcurl could not make its transfer handle");
  {
    std::lock_guard lock(mutex);
    multi = handle;
  }

  Worker& worker = *this;
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> cancellations;
    bool stop = false;
    {
      std::lock_guard lock(worker.mutex);
      incoming.swap(worker.incoming);
      cancellations.swap(worker.cancellations);
      stop = worker.stopping;
    }
    if (stop) return endEverything(*lib, incoming);
    for (auto& transfer : incoming) {
      if (!configure(*transfer, worker.sessions) ||
          lib->multi_add_handle(worker.multi, transfer->easy) != CURLM_OK) {
        completeOnMain(std::move(transfer->completion), std::nullopt,
                       makeError(kHTTPErrorUnknown, transfer->request.url,
                                 "the transfer could not be set up"));
        continue;
      }
      const auto id = transfer->id;
      worker.running.emplace(id, std::move(transfer));
    }
    for (const auto id : cancellations) {
      auto found = worker.running.find(id);
      if (found == worker.running.end()) continue;  // already finished: its outcome stands
      auto transfer = std::move(found->second);
      worker.running.erase(found);
      lib->multi_remove_handle(worker.multi, transfer->easy);
      completeOnMain(std::move(transfer->completion), std::nullopt,
                     makeError(kHTTPErrorCancelled, transfer->request.url, ""));
    }

    int stillRunning = 0;
    lib->multi_perform(worker.multi, &stillRunning);
    int queued = 0;
    while (CURLMsg* message = lib->multi_info_read(worker.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      lib->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
      const CURLcode result = message->data.result;
      lib->multi_remove_handle(worker.multi, message->easy_handle);
      auto found = worker.running.find(raw->id);
      if (found == worker.running.end()) continue;
      auto transfer = std::move(found->second);
      worker.running.erase(found);
      finish(std::move(transfer), result, worker.sessions);
    }
    lib->multi_poll(worker.multi, nullptr, 0, 1000, nullptr);
  }
}

// Without libcurl no transfer can run: each one still gets its single failure, on the main
// thread, and the console says once why. Until stop().
void HTTPTransport::Worker::refuseEverything(const std::string& reason) {
  NSLog("HTTP transport unavailable, every request will fail: " + reason);
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> refused;
    bool stop = false;
    {
      std::unique_lock lock(mutex);
      woken.wait(lock, [this] { return stopping || !incoming.empty() || !cancellations.empty(); });
      refused.swap(incoming);
      cancellations.clear();  // every transfer has failed already
      stop = stopping;
    }
    for (auto& transfer : refused) {
      completeOnMain(std::move(transfer->completion), std::nullopt,
                     makeError(kHTTPErrorUnknown, transfer->request.url, reason));
    }
    if (stop) return;
  }
}

// The worker's last work once stopping: every transfer it still holds is cancelled and its easy
// handle freed, and the TLS session cache goes with the last of them. Nothing of libcurl's is
// left in use, so the process may tear the library down.
void HTTPTransport::Worker::endEverything(const CurlLibrary& lib,
                                          std::deque<std::unique_ptr<Transfer>>& notStarted) {
  const auto cancelOne = [](std::unique_ptr<Transfer> transfer) {
    completeOnMain(std::move(transfer->completion), std::nullopt,
                   makeError(kHTTPErrorCancelled, transfer->request.url, kStoppedDetail));
  };
  for (auto& transfer : notStarted) cancelOne(std::move(transfer));
  for (auto& entry : running) {
    lib.multi_remove_handle(multi, entry.second->easy);
    cancelOne(std::move(entry.second));
  }
  running.clear();
  sessions = TLSSessionCacheSlot();
}

}  // namespace platform
