// The shared HTTP agent on libcurl. One share handle holds the connection
// cache, DNS cache and TLS sessions for every thread; easy handles are
// pooled. Redirects are followed here, one hop at a time, so that every
// target passes is_allowed_url before a byte is sent to it.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "mv/core/http.h"
#include "mv/core/url.h"
#include "mv/core/version.h"

namespace mv {

// Gives display text for each TransportKind. The fallback after the switch covers a value outside
// the listed enumerators.
std::string_view transport_kind_text(TransportKind kind) {
  switch (kind) {
    case TransportKind::BadUrl: return "Bad URL";
    case TransportKind::UnknownScheme: return "Unknown Scheme";
    case TransportKind::DnsFailed: return "Dns Failed";
    case TransportKind::ConnectionFailed: return "Connection Failed";
    case TransportKind::TooManyRedirects: return "Too Many Redirects";
    case TransportKind::BadStatus: return "Bad Status";
    case TransportKind::BadHeader: return "Bad Header";
    case TransportKind::NetworkError: return "Network Error";
  }
  return "Network Error";
}

namespace {
// The opening parenthesis is closed after the transport text in server_error_text.
constexpr std::string_view kNoConnection = "no connection to the Morvanta server (";
}  // namespace

std::string server_error_text(const HttpFailure& f) {
  switch (f.kind) {
    // For example, status 404 gives "server answered 404 for " followed by the URL of the hop that
    // answered.
    case HttpFailure::Kind::Status: return "server answered " + std::to_string(f.status) + " for " + f.url;
    case HttpFailure::Kind::Refused: return "refusing insecure url " + f.url;
    case HttpFailure::Kind::Transport:
      return std::string(kNoConnection) + std::string(transport_kind_text(f.transport)) + ")";
    case HttpFailure::Kind::Body:
    case HttpFailure::Kind::Sink: return f.detail;
  }
  return f.detail;
}

Error server_error(const HttpFailure& f) {
  // The flag is set only for Transport failures; status, refusal, body and sink failures all clear
  // it.
  return Error{server_error_text(f), f.kind == HttpFailure::Kind::Transport};
}

namespace {

void global_init() {
  static std::once_flag once;
  // call_once makes curl_global_init run a single time, even when several agents are built on
  // different threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_redirect_status(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Only `line` is lowercased, so `name` must already be lowercase. "Content-Length: 5" matches
// "content-length:", and a line shorter than the name never does.
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// State of one hop (one request/response exchange).
struct Exchange {
  BodySink* sink = nullptr;
  CURL* curl = nullptr;
  bool connected = false;     // a connection was opened or reused
  bool status_seen = false;   // a status line arrived
  int status = 0;
  bool has_location = false;
  std::optional<std::uint64_t> content_length;
  bool headers_done = false;  // the final head arrived
  bool redirect = false;      // final head is a redirect we will follow
  bool error_status = false;  // final head has status >= 400
  bool began = false;         // sink.begin() was called
  std::optional<std::string> sink_error;
  char errbuf[CURL_ERROR_SIZE] = {};
};

int prereq_cb(void* user, char*, char*, int, int) {
  // curl calls this once a connection is ready and before the request is sent. transport_kind uses
  // `connected` to tell failures before the connection from failures after it.
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

Status begin_body(Exchange& x) {
  x.began = true;
  ResponseHead head;
  head.status = x.status;
  char* eff = nullptr;
  curl_easy_getinfo(x.curl, CURLINFO_EFFECTIVE_URL, &eff);
  head.url = eff ? eff : "";
  head.content_length = x.content_length;
  return x.sink->begin(head);
}

// curl calls this once per header line, including each status line and the blank line ending each
// head. Any return other than `n` makes curl abort the transfer.
std::size_t header_cb(char* data, std::size_t size, std::size_t nitems, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * nitems;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after a 1xx, or the first one).
    x.status_seen = true;
    x.has_location = false;
    x.content_length.reset();
    x.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int v = 0;
      // The three characters after the first space are read as the code. One non-digit drops `v`
      // to -1000, and it stays negative, so a malformed code is stored as status 0. "HTTP/1.1 200
      // OK" gives 200.
      for (char c : code) v = (c >= '0' && c <= '9') ? v * 10 + (c - '0') : -1000;
      x.status = v > 0 ? v : 0;
    }
    return n;
  }
  if (trim(line).empty()) {
    // A 1xx head is skipped; the next status line resets the state for the real answer.
    if (x.status >= 100 && x.status < 200) return n;  // interim answer
    x.headers_done = true;
    if (x.status >= 400) {
      x.error_status = true;
      // get() checks error_status before curl's result code, so this abort is reported as a Status
      // failure and not as a transport error.
      return 0;  // no need to read an error page
    }
    // A redirect status with no usable Location falls through and is delivered to the sink like
    // any other body.
    if (is_redirect_status(x.status) && x.has_location) {
      x.redirect = true;
      return n;
    }
    if (Status s = begin_body(x); !s) {
      x.sink_error = s.error();
      return 0;
    }
    return n;
  }
  if (iequals_prefix(line, "location:")) {
    // The 9 is the length of "location:"; an empty value counts as no Location.
    x.has_location = !trim(line.substr(9)).empty();
  } else if (iequals_prefix(line, "content-length:")) {
    // The 15 is the length of "content-length:". Any non-digit, or an empty value, leaves
    // content_length unset; "42" gives 42.
    std::string_view v = trim(line.substr(15));
    std::uint64_t len = 0;
    bool ok = !v.empty();
    for (char c : v) {
      if (c < '0' || c > '9') ok = false;
      else len = len * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok) x.content_length = len;
  }
  return n;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * nmemb;
  if (x.redirect) return n;  // the body of a redirect is dropped
  if (!x.began) {
    // Not reached for a well-formed head, but keeps the contract.
    if (Status s = begin_body(x); !s) {
      x.sink_error = s.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (Status s = x.sink->write(data, n); !s) {
    x.sink_error = s.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// This runs with NOPROGRESS off, so the sink's poll is called repeatedly during the transfer and
// can cancel it. A nonzero return aborts, and get() reports the stored sink error ahead of curl's
// code.
int xferinfo_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  if (Status s = x.sink->poll(); !s) {
    x.sink_error = s.error();
    return 1;
  }
  return 0;
}

TransportKind transport_kind(CURLcode rc, const Exchange& x) {
  switch (rc) {
    case CURLE_URL_MALFORMAT: return TransportKind::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // With a connection open this is curl refusing a reply that has no
      // HTTP status line (an "HTTP/0.9" answer).
      return x.connected ? TransportKind::BadStatus : TransportKind::UnknownScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportKind::DnsFailed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return TransportKind::ConnectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
      // A timeout after the connection was made counts as a network error; before it, as a failed
      // connection.
      return x.connected ? TransportKind::NetworkError : TransportKind::ConnectionFailed;
    case CURLE_TOO_MANY_REDIRECTS: return TransportKind::TooManyRedirects;
    // A strange reply after a status line points to the headers; with no status line seen, it
    // points to the status itself.
    case CURLE_WEIRD_SERVER_REPLY: return x.status_seen ? TransportKind::BadHeader : TransportKind::BadStatus;
    default: return TransportKind::NetworkError;
  }
}

}  // namespace

struct HttpAgent::Impl {
  CURLSH* share = nullptr;
  // One mutex per curl_lock_data kind, indexed by the kind that curl passes to lock_cb and
  // unlock_cb.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> pool;

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  CURL* acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!pool.empty()) {
        CURL* h = pool.back();
        pool.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // curl_easy_reset clears the options set on the handle. At most 32 handles are kept; any extra
  // handle is destroyed.
  void release(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lock(pool_mutex);
    if (pool.size() < 32) {
      pool.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

HttpAgent::HttpAgent(AgentOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  global_init();
  // An empty user agent is replaced by the product name and product_version().
  if (options_.user_agent.empty()) options_.user_agent = "MorvantaLauncher/" + std::string(product_version());
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpAgent::~HttpAgent() {
  for (CURL* h : impl_->pool) curl_easy_cleanup(h);
  curl_share_cleanup(impl_->share);
}

// Each loop pass is one hop on the same easy handle. The header list is built once and sent on
// every hop. Only the first failure reached is kept in the result.
GetResult HttpAgent::get(const std::string& start_url, const std::vector<std::string>& headers, BodySink& sink) {
  GetResult result;
  bool ranged = false, asks_encoding = false;
  curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  for (const auto& h : headers) {
    // A Range request turns off both gzip and content decoding, so the received bytes line up with
    // the requested offsets. A caller's own Accept-Encoding header turns off only the gzip
    // request.
    if (iequals_prefix(h, "range:")) ranged = true;
    if (iequals_prefix(h, "accept-encoding:")) asks_encoding = true;
    list = curl_slist_append(list, h.c_str());
  }
  // The read timeout is rounded up to whole seconds, with a floor of 1: 2500 ms gives 3, and 0
  // gives 1. Less than 1 byte/s for that long aborts the transfer.
  const long read_secs = std::max<long>(1, static_cast<long>((options_.read_timeout.count() + 999) / 1000));

  std::string url = start_url;
  int redirects = 0;
  CURL* h = impl_->acquire();
  for (;;) {
    Exchange x;
    x.sink = &sink;
    x.curl = h;
    // Options are set again on every pass because each hop has a new Exchange, and the callback
    // data and error buffer must point at it.
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // curl's own redirect following is off; redirect responses are handled below so each target
    // can be checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, (ranged || asks_encoding) ? nullptr : "gzip");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, ranged ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, read_secs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(options_.buffer_size));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &prereq_cb);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &xferinfo_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(h);
    HttpFailure f;
    // A sink error or an error status also makes curl return a failure code, so these two are
    // checked before `rc` to report the real cause.
    if (x.sink_error) {
      f.kind = HttpFailure::Kind::Sink;
      f.detail = *x.sink_error;
      result.failure = f;
      break;
    }
    if (x.error_status) {
      f.kind = HttpFailure::Kind::Status;
      f.status = x.status;
      char* eff = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
      f.url = eff ? eff : url;
      result.failure = f;
      break;
    }
    if (rc != CURLE_OK) {
      // Once the sink has begun, a failure is a body failure; timed_out then marks a stalled read
      // caught by the low-speed limit.
      if (x.began) {
        f.kind = HttpFailure::Kind::Body;
        f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        f.detail = f.timed_out ? std::string("timed out reading response")
                               : std::string(x.errbuf[0] ? x.errbuf : curl_easy_strerror(rc));
      } else {
        f.kind = HttpFailure::Kind::Transport;
        f.transport = transport_kind(rc, x);
        f.detail = x.errbuf[0] ? x.errbuf : curl_easy_strerror(rc);
      }
      result.failure = f;
      break;
    }
    if (x.redirect) {
      // The count includes this redirect, so with max_redirects = 5 the fifth redirect response
      // fails and at most four are followed.
      if (++redirects >= options_.max_redirects) {
        f.kind = HttpFailure::Kind::Transport;
        f.transport = TransportKind::TooManyRedirects;
        result.failure = f;
        break;
      }
      char* target = nullptr;
      // CURLINFO_REDIRECT_URL gives the target that curl resolved from the Location header.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
      std::string next = target ? target : "";
      auto parts = parse_url(next);
      if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
        f.kind = HttpFailure::Kind::Transport;
        f.transport = parts ? TransportKind::UnknownScheme : TransportKind::BadUrl;
        result.failure = f;
        break;
      }
      // Every target must pass is_allowed_url before the next hop sends anything to it.
      if (!is_allowed_url(next)) {
        f.kind = HttpFailure::Kind::Refused;
        f.url = next;
        result.failure = f;
        break;
      }
      url = std::move(next);
      continue;
    }
    // A response with no body never calls write_cb, so the sink is begun here to keep the rule
    // that begin always comes first.
    if (!x.began) {
      // A head without a body callback (empty body).
      if (Status s = begin_body(x); !s) {
        f.kind = HttpFailure::Kind::Sink;
        f.detail = s.error();
        result.failure = f;
        break;
      }
    }
    result.head.status = x.status;
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    result.head.url = eff ? eff : url;
    result.head.content_length = x.content_length;
    break;
  }
  // The handle goes back to the pool on every exit from the loop, success or failure, and the
  // header list is freed after it.
  impl_->release(h);
  curl_slist_free_all(list);
  return result;
}

HttpAgent& http_agent() {
  // Never destroyed: download threads that nobody joins may still use it
  // while the process exits.
  static HttpAgent* agent = new HttpAgent();
  return *agent;
}

}  // namespace mv
