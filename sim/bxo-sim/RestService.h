#pragma once
// The controller's REST service behind the BLOB store: sub-command 7 of the
// BLOB command carries one HTTP/1.1 request text, inline or in a request
// BLOB, and takes back the reply text, inline when it fits the reply packet,
// otherwise in the reply BLOB the host named.
//
// The service routes requests to sessions (log in by POST of UserName and
// Password to /redfish/v1/SessionService/Sessions/, log out by DELETE of
// the session's location) and to the JSON resource store (GET, POST, PATCH,
// PUT, DELETE, with ETags and If-Match), as a Redfish service answers: HEAD,
// collections whose members are the documents below them, PATCH as a merge,
// action targets. Errors carry the controller's error body with a MessageId.
// In security state 4 and above (or when a test asks for it) every request
// but the login and the open service root needs a valid "X-Auth-Token" (a
// REST session's token, or a channel session token the security layer
// vouches for) or the REST account's Basic credentials.
//
// Control requests (words percent-encoded, bytes as hex):
//   rest-put PATH HEX        rest-get PATH -> ok etag=E HEX        rest-delete PATH
//   rest-clear               (every resource and session)
//   rest-account USER PASS   the account that REST logins are checked against
//   rest-auth on|off|state   tokens required always, never, or by security state
//   rest-sessions            -> ok N (open REST sessions)
//   rest-last-request        -> ok HEX (the last request text received)
//   rest-raw-reply HEX|- [count=N]  the next N transfers answer with these bytes (-: none) as reply text
//   rest-status CODE [count=N] [after=K] [method=M] [path=P] [location=URL]
//                            the next N matching requests answer CODE (with Location when given),
//                            once K matching requests have been served (default 0)
//   rest-faults-clear
//   rest-count [method=M] [path=P]  -> ok N (requests received that match)
//   rest-count-clear
//   rest-writes [PREFIX]     -> ok HEX (the writes kept, as JSON lines; logins left out)
//   rest-writes-clear

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Control.h"
#include "Controller.h"
#include "HttpText.h"
#include "ResourceStore.h"

namespace bxosim {

class RestService {
 public:
  // Whether a token in a request on this channel is the channel's own
  // session token (the security layer supplies this; none: never).
  using ChannelTokenCheck = std::function<bool(const ChannelContext &context, const std::string &token)>;
  // A resource area of its own (managers, providers, update service): a reply
  // to take over the request, or none to leave it to the resource store.
  using RouteHook = std::function<std::optional<HttpReplyText>(const HttpRequestText &request)>;

  explicit RestService(Controller &controller);
  bool open(std::string &error);
  // Registers the BLOB sub-command 7 and the control requests.
  void install(Control &control);
  void setChannelTokenCheck(ChannelTokenCheck check) { m_channelTokenCheck = std::move(check); }
  // Hooks run in the order added, after the token check, before the store.
  void addRouteHook(RouteHook hook) { m_routeHooks.push_back(std::move(hook)); }
  // For the hooks: the store, its plain handling of a request, the replies.
  ResourceStore &store() { return m_store; }
  HttpReplyText storeReply(const HttpRequestText &request) { return resourceRequest(request); }
  static HttpReplyText errorText(int status, const std::string &messageId, const std::string &message);
  static HttpReplyText documentText(int status, const Resource &resource);
  // Runs work as one request would, so that control requests do not cut into one.
  void exclusive(const std::function<void()> &work) {
    std::lock_guard<std::mutex> lock(m_mutex);
    work();
  }

  // One request text in, one reply text out.
  std::string serve(const std::string &requestText, const ChannelContext &context);

 private:
  enum class AuthMode { ByState, Always, Never };
  struct StatusRule {
    int status = 0;
    int remaining = 1;
    int served = 0;       // matching requests still served before the fault starts
    std::string method;   // empty: any
    std::string pathKey;  // empty: any
    std::string query;    // empty: any; else the request's query exactly
    std::string location;
  };
  struct Session {
    std::string id;
    std::string token;
    std::string user;
  };

  Outcome transfer(const Request &request, ChannelContext &context);
  bool readRequestText(const Request &request, std::string &text, std::uint32_t &status, std::string &detail);

  HttpReplyText route(const HttpRequestText &request, const ChannelContext &context);
  HttpReplyText login(const HttpRequestText &request);
  HttpReplyText sessionRequest(const HttpRequestText &request);
  void keepWrite(const HttpRequestText &request);
  HttpReplyText resourceRequest(const HttpRequestText &request);
  HttpReplyText getResource(const HttpRequestText &request);
  HttpReplyText writeResource(const HttpRequestText &request);
  HttpReplyText deleteResource(const HttpRequestText &request);
  // Whether the path reads as a collection: a stored document with
  // "Members", or no document and documents below it.
  bool isCollection(const std::string &path) const;
  bool tokenRequired() const;
  bool isAuthorized(const HttpRequestText &request, const ChannelContext &context) const;
  bool tokenIsValid(const std::string &token, const ChannelContext &context) const;
  bool basicCredentialsValid(const std::string &authorization) const;
  std::optional<HttpReplyText> takeStatusRule(const HttpRequestText &request);

  std::string controlVerb(const std::string &verb, const std::vector<std::string> &words);
  std::string controlResource(const std::string &verb, const std::vector<std::string> &words);
  std::string controlFault(const std::string &verb, const std::vector<std::string> &words);
  std::string controlCount(const std::string &verb, const std::vector<std::string> &words);
  std::string controlWrites(const std::string &verb, const std::vector<std::string> &words);

  Controller &m_controller;
  ResourceStore m_store;
  ChannelTokenCheck m_channelTokenCheck;
  std::vector<RouteHook> m_routeHooks;

  // Guards everything below; held for one whole request.
  std::mutex m_mutex;
  AuthMode m_authMode = AuthMode::ByState;
  std::string m_user;
  std::string m_password;
  bool m_haveAccount = false;
  std::map<std::string, Session> m_sessions;  // by session key (lower-case path)
  unsigned long m_nextSession = 1;
  std::string m_lastRequest;
  struct Received {
    std::string method;
    std::string pathKey;
  };
  std::vector<Received> m_received;  // every request text, for rest-count
  // Every write (PUT, PATCH, POST, DELETE) in the order received, for
  // rest-writes; in memory only. Session requests are left out, so that no
  // login's password is kept.
  struct Write {
    std::string method;
    std::string path;
    std::string pathKey;
    std::string body;
  };
  std::vector<Write> m_writes;
  std::vector<StatusRule> m_statusRules;
  std::string m_rawReply;
  int m_rawReplyCount = 0;
};

}  // namespace bxosim
