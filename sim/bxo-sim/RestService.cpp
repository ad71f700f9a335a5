/*
 * Serves HTTP requests in the style of Redfish that arrive as text in a BLOB subcommand packet,
 * from a document store, a session table and faults queued by tests. transfer() takes the request
 * text from the packet or a BLOB, and serve() logs it, applies a queued fault or hands it to
 * route(), which checks headers and access before it picks a handler. The reply text returns in
 * the packet, or through the reply BLOB when it is too long. install() ties in the subcommand and
 * the control verbs, which fill the store, set the account, queue faults and read the logs.
 * serve() and the control verbs take m_mutex, so the handlers that serve() calls already run under
 * it and must not lock it again.
 */
#include "RestService.h"

#include <algorithm>
#include <random>

#include "BlobCommands.h"
#include "JsonText.h"

namespace bxosim {
namespace {

constexpr std::uint32_t kRestSubCommand = 7;
// Packet offsets of the REST transfer request and reply.
constexpr std::size_t kModeOffset = 12;
constexpr std::size_t kReplyIdOffset = 16;
// Used in mode 0 alone: the length of the request text that starts at kTextOffset.
constexpr std::size_t kInlineLengthOffset = 64;
// In mode 1 the same offset holds the request BLOB's namespace and, after it, its key, each in a
// fixed field one byte longer than its maximum.
constexpr std::size_t kTextOffset = 68;
// The same offset as the request's mode. In a reply, 1 means that the text was put in the reply
// BLOB.
constexpr std::size_t kReplyFlagOffset = 12;
constexpr std::size_t kReplyLengthOffset = 16;
constexpr std::size_t kReplyTextOffset = 20;
constexpr const char *kRestNamespace = "volatile";

// The trailing slash matters: session links are made by appending the id and "/". Comparisons go
// through keyOf(), so clients may leave the slash out.
constexpr const char *kSessionsPath = "/redfish/v1/SessionService/Sessions/";
// What GET of /redfish answers unless a document is stored there.
constexpr const char *kProtocolVersions = "{\"v1\":\"/redfish/v1/\"}";
constexpr const char *kAllowResource = "GET, HEAD, POST, PUT, PATCH, DELETE";
// PATCH is left out because resourceRequest() refuses it on a collection.
constexpr const char *kAllowCollection = "GET, HEAD, POST, PUT, DELETE";

std::string jsonError(const std::string &messageId, const std::string &message) {
  // Quoted once here and spliced in twice below, so it must not be quoted again. The message is
  // quoted too, because it may hold request text such as a path.
  const std::string id = json::quote("Base.1.0." + messageId);
  return "{\"error\":{\"code\":" + id + ",\"message\":" + json::quote(message) +
         ",\"@Message.ExtendedInfo\":[{\"MessageId\":" + id + "}]}}";
}

HttpReplyText errorReply(int status, const std::string &messageId, const std::string &message) {
  HttpReplyText reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = jsonError(messageId, message);
  return reply;
}

HttpReplyText jsonReply(int status, std::string body) {
  HttpReplyText reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = std::move(body);
  return reply;
}

HttpReplyText notAllowed(const std::string &allow) {
  HttpReplyText reply = errorReply(405, "ActionNotSupported", "The method is not allowed on this resource");
  reply.headers.emplace_back("Allow", allow);
  return reply;
}

HttpReplyText noContent() {
  HttpReplyText reply;
  reply.status = 204;
  return reply;
}

// The reply text as it leaves: a 401 names the schemes a client may use,
// and a HEAD reply keeps the headers of the GET but not its body.
std::string finalText(HttpReplyText reply, bool headOnly) {
  if (reply.status == 401) {
    bool named = false;
    // A reply that already names a scheme, in any letter case, keeps its own header and gets no
    // second one.
    for (const auto &header : reply.headers)
      named = named || equalsIgnoreCase(header.first, "WWW-Authenticate");
    if (!named) reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"bxo-sim\"");
  }
  std::string text = renderHttpReply(reply);
  // Relies on renderHttpReply() writing the body last and unchanged: cutting body.size()
  // characters off the end leaves the status line and the headers.
  if (headOnly) text.resize(text.size() - reply.body.size());
  return text;
}

// The service root and its version documents need no session.
bool isOpenPath(const std::string &key) {
  // Takes a key from keyOf(), not a raw path. The match is exact, so documents below these paths
  // stay behind the session check.
  return key == "/redfish" || key == "/redfish/v1" || key == "/redfish/v1/odata";
}

// A path below an "Actions" segment names an action to run, not a document.
bool isActionTarget(const std::string &key) {
  // The lower-case text works because keys ignore case. Something must follow the segment:
  // "/redfish/v1/systems/1/actions/reset" matches, a key that ends in "/actions" does not.
  return key.find("/actions/") != std::string::npos;
}

// The names of the query's options, in order.
std::vector<std::string> queryOptionNames(const std::string &query) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < query.size()) {
    // Without a further '&', find() gives npos and min() turns it into the end of the query; pos
    // then moves past the end and the loop stops. "$expand=.&&a=1" gives "$expand" and "a", as the
    // empty option in the middle is dropped.
    const std::size_t amp = std::min(query.find('&', pos), query.size());
    const std::string option = query.substr(pos, amp - pos);
    if (!option.empty()) names.push_back(option.substr(0, option.find('=')));
    pos = amp + 1;
  }
  return names;
}

// The first "$" option other than $expand, which is the only one served.
std::optional<std::string> unsupportedQueryOption(const std::string &query) {
  // Options without a leading '$' are ignored. An option such as "=x" has an empty name, so that
  // is tested before name[0] is read.
  for (const std::string &name : queryOptionNames(query))
    if (!name.empty() && name[0] == '$' && name != "$expand") return name;
  return std::nullopt;
}

bool wantsExpand(const std::string &query) {
  // Presence alone counts; the value given to $expand is not looked at.
  const std::vector<std::string> names = queryOptionNames(query);
  return std::find(names.begin(), names.end(), "$expand") != names.end();
}

bool hasMembersMember(const std::string &document) {
  // The test that makes a stored document a collection. It asks for the name alone, whatever the
  // value is, and a document that is not a JSON object never passes.
  const auto members = json::objectMembers(document);
  return members && json::memberValue(*members, "Members");
}

// A member's link: its own "@odata.id", else the path it was stored under.
std::string memberLink(const Resource &member) {
  // Each step hands on nullopt, so a document that is no object, lacks the member or holds
  // something other than a string there falls back to the path.
  const auto members = json::objectMembers(member.document);
  const auto id = members ? json::memberValue(*members, "@odata.id") : std::nullopt;
  const auto text = id ? json::stringValue(*id) : std::nullopt;
  return text ? *text : member.path;
}

std::string membersArray(const std::vector<Resource> &children, bool expand) {
  std::string members;
  for (const Resource &child : children) {
    if (!members.empty()) members += ",";
    // With expand, the stored text goes in unparsed, so nested collections appear as they were
    // stored and not with live members.
    members += expand ? child.document : "{\"@odata.id\":" + json::quote(memberLink(child)) + "}";
  }
  return "[" + members + "]";
}

// A stored collection with its "Members" and count made from the documents
// below it; the count goes before the members when the document had none.
std::string liveCollection(const std::string &stored, const std::vector<Resource> &children, bool expand) {
  auto members = json::objectMembers(stored);
  // Text that is not a JSON object has no members to replace and is handed back untouched.
  if (!members) return stored;
  const std::string count = std::to_string(children.size());
  // setMember() alone would not fix the place of a new count, so it is inserted first.
  // {"Name":"x","Members":[]} with two children becomes Name, a count of 2, then Members with two
  // links.
  if (!json::memberValue(*members, "Members@odata.count")) {
    auto at = std::find_if(members->begin(), members->end(),
                           [](const json::Member &member) { return member.name == "Members"; });
    members->insert(at, json::Member{"Members@odata.count", count});
  }
  json::setMember(*members, "Members@odata.count", count);
  json::setMember(*members, "Members", membersArray(children, expand));
  return json::objectText(*members);
}

// The token is left out on purpose of the parameters: this text is also served to later reads of
// the session, while login() sends the token in a header.
std::string sessionDocument(const std::string &id, const std::string &user) {
  return json::objectText({{"@odata.id", json::quote(std::string(kSessionsPath) + id + "/")},
                           {"@odata.type", json::quote("#Session.v1_0_0.Session")},
                           {"Id", json::quote(id)},
                           {"Name", json::quote("User Session")},
                           {"UserName", json::quote(user)}});
}

HttpReplyText documentReply(int status, const Resource &resource) {
  HttpReplyText reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  // The tag a client sends back in If-Match, which etagMatches() compares with the stored
  // resource.
  reply.headers.emplace_back("ETag", resource.etagText());
  reply.body = resource.document;
  return reply;
}

std::string randomToken() {
  static const char digits[] = "0123456789abcdef";
  std::random_device device;
  std::string token;
  // 32 digits of 4 bits each make a token of 128 bits. The remainder stays within 0 to 15, so the
  // terminating zero of the array is never picked.
  for (int i = 0; i < 32; ++i) token.push_back(digits[device() % 16]);
  return token;
}

// If-Match against a resource's ETag: "*", or the tag with or without its
// weak prefix and quotes.
bool etagMatches(const std::string &condition, const Resource &resource) {
  // "*" stands for whatever version exists, so callers must first make sure that there is a
  // resource.
  if (condition == "*") return true;
  const std::string bare = std::to_string(resource.etag);
  // For an etag of 5 this accepts the text of etagText(), "5" in quotes and a bare 5.
  return condition == resource.etagText() || condition == "\"" + bare + "\"" || condition == bare;
}

bool isJsonType(const std::string &contentType) {
  // Parameters are cut off first: "application/json; charset=utf-8" is compared as
  // "application/json". Without a ';' the whole text is used.
  const std::string type = contentType.substr(0, contentType.find(';'));
  return equalsIgnoreCase(type, "application/json");
}

std::optional<std::string> decoded(const std::string &word) {
  return percentDecode(word);
}

// "name=value" words after the first ones; false for anything else.
bool readOptions(const std::vector<std::string> &words, std::size_t first,
                 std::map<std::string, std::string> &out) {
  for (std::size_t i = first; i < words.size(); ++i) {
    // The first '=' splits the word, so a value may hold more of them: "query=$expand=." gives the
    // name "query" and the value "$expand=.".
    const auto equals = words[i].find('=');
    if (equals == std::string::npos) return false;
    const auto value = decoded(words[i].substr(equals + 1));
    if (!value) return false;
    // A repeated name keeps its last value. On failure the map may already hold earlier words, so
    // callers give up on false.
    out[words[i].substr(0, equals)] = *value;
  }
  return true;
}

std::optional<int> countOption(const std::map<std::string, std::string> &options) {
  const auto found = options.find("count");
  // Without a count, a fault applies once.
  if (found == options.end()) return 1;
  const auto n = parseNumber(found->second);
  // Zero would be a fault that never fires, so it is refused. The upper limit also makes the cast
  // to int below fit.
  if (!n || *n == 0 || *n > 1000000) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

RestService::RestService(Controller &controller)
    : m_controller(controller), m_store(controller.config().stateDir + "/rest/resources.json") {}

bool RestService::open(std::string &error) {
  return m_store.open(error);
}

void RestService::install(Control &control) {
  // This handler and the ones below capture this, so the service must stay at its address for as
  // long as the commands and the control can call them.
  m_controller.blobCommands().addSubcommand(
      kRestSubCommand, kTextOffset,
      [this](const Request &request, ChannelContext &context) { return transfer(request, context); });
  for (const char *verb :
       {"rest-put", "rest-get", "rest-delete", "rest-clear", "rest-account", "rest-auth", "rest-sessions",
        "rest-last-request", "rest-raw-reply", "rest-status", "rest-faults-clear", "rest-count",
        "rest-count-clear", "rest-writes", "rest-writes-clear"}) {
    // The closure holds its own copy of the name, which is how one handler serves all the verbs. A
    // new verb has to be added to this list and to controlVerb().
    const std::string name = verb;
    control.addVerb(name,
                    [this, name](const std::vector<std::string> &words) { return controlVerb(name, words); });
  }
}

HttpReplyText RestService::errorText(int status, const std::string &messageId, const std::string &message) {
  return errorReply(status, messageId, message);
}

HttpReplyText RestService::documentText(int status, const Resource &resource) {
  return documentReply(status, resource);
}

// ---------------------------------------------------------------------------
// The transfer through the BLOB store

bool RestService::readRequestText(const Request &request, std::string &text, std::uint32_t &status,
                                  std::string &detail) {
  // Mode 0 has the text in the packet and mode 1 names a BLOB that holds it; other modes are
  // refused further down.
  const std::uint32_t mode = readU32(request.packet, kModeOffset);
  if (mode == 0) {
    const std::uint32_t length = readU32(request.packet, kInlineLengthOffset);
    // Checked before the copy so that it stays inside the packet: a text of 10 bytes needs a
    // packet of at least 78. An empty text is an error as well.
    if (length == 0 || length > kPieceMax || kTextOffset + length > request.packet.size()) {
      status = blobstatus::kInvalid;
      detail = "bad inline request length";
      return false;
    }
    text.assign(request.packet.begin() + kTextOffset, request.packet.begin() + kTextOffset + length);
    return true;
  }
  const auto ns = readText(request.packet, kTextOffset, kNamespaceMax + 1);
  const auto key = readText(request.packet, kTextOffset + kNamespaceMax + 1, kKeyMax + 1);
  // Unknown modes and unreadable or empty names share one error, and no BLOB is read for them.
  if (mode != 1 || !ns || !key || ns->empty() || key->empty()) {
    status = blobstatus::kInvalid;
    detail = "bad request mode or request BLOB ID";
    return false;
  }
  Bytes bytes;
  // The store's own status is passed on to the caller, so a failed read is not flattened into
  // kInvalid.
  status = m_controller.blobs().get(*ns, *key, bytes);
  if (status != blobstatus::kOk) {
    detail = "request BLOB " + *ns + ":" + *key + " unreadable";
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

Outcome RestService::transfer(const Request &request, ChannelContext &context) {
  // The reply BLOB ID is checked before the request is served, even though a short reply will not
  // need it. A bad ID thus fails before any document or session changes.
  const auto replyNs = readText(request.packet, kReplyIdOffset, kNamespaceMax + 1);
  const auto replyKey = readText(request.packet, kReplyIdOffset + kNamespaceMax + 1, kKeyMax + 1);
  if (!replyNs || !replyKey || replyNs->empty() || replyKey->empty())
    return statusOutcome(request, context, kReplyTextOffset, blobstatus::kInvalid, "bad reply BLOB ID");
  std::string text;
  std::uint32_t status = blobstatus::kOk;
  std::string detail;
  if (!readRequestText(request, text, status, detail))
    return statusOutcome(request, context, kReplyTextOffset, status, detail);

  // From here on the request has taken effect. If storing the reply fails below, the caller gets
  // that status, but documents written and faults used up stay so.
  const std::string replyText = serve(text, context);
  const std::string mode = readU32(request.packet, kModeOffset) == 0 ? "inline" : "in BLOB";
  // Takes just the request line into the detail text, which keeps headers and bodies, and the
  // credentials in them, out of it.
  detail = text.substr(0, text.find_first_of("\r\n")) + " (" + mode + ", " + std::to_string(text.size()) +
           " bytes; reply " + std::to_string(replyText.size()) + " bytes)";
  // The space left after the fixed reply fields. With a maximum of 1000 bytes, a text of 980 goes
  // in the packet and one of 981 goes to the BLOB.
  const std::size_t room = context.maxPlainReply() - kReplyTextOffset;
  if (replyText.size() <= room) {
    Outcome outcome =
        statusOutcome(request, context, kReplyTextOffset + replyText.size(), blobstatus::kOk, detail);
    writeU32(outcome.reply, kReplyLengthOffset, static_cast<std::uint32_t>(replyText.size()));
    writeBytes(outcome.reply, kReplyTextOffset, reinterpret_cast<const std::uint8_t *>(replyText.data()),
               replyText.size());
    return outcome;
  }
  status = m_controller.blobs().put(*replyNs, *replyKey, Bytes(replyText.begin(), replyText.end()));
  if (status != blobstatus::kOk) return statusOutcome(request, context, kReplyTextOffset, status, detail);
  Outcome outcome =
      statusOutcome(request, context, kReplyTextOffset, blobstatus::kOk, detail + " to " + *replyKey);
  // Set after the BLOB was stored without error, so a caller that sees the flag can fetch the
  // text. The length field is not written on this path.
  writeU32(outcome.reply, kReplyFlagOffset, 1);
  return outcome;
}

std::string RestService::serve(const std::string &requestText, const ChannelContext &context) {
  // Held for the whole request, including the route hooks and the channel token check. std::mutex
  // is not recursive, so a hook that calls back into serve() or a control verb would deadlock.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Kept before parsing, so rest-last-request also shows a request that turns out to be malformed.
  m_lastRequest = requestText;
  HttpRequestText request;
  std::string error;
  const bool parsed = parseHttpRequest(requestText, request, error);
  // A request that does not parse still counts (with no method or path).
  m_received.push_back({parsed ? request.method : std::string(),
                        parsed ? ResourceStore::keyOf(request.path) : std::string()});
  // Runs ahead of the faults and the routing, so rest-writes lists what clients sent, including
  // writes that are then refused.
  if (parsed) keepWrite(request);
  // A raw reply outranks everything else, the parse error included. It goes out exactly as set,
  // without finalText(), and leaves the status rules uncounted.
  if (m_rawReplyCount > 0) {
    --m_rawReplyCount;
    return m_rawReply;
  }
  if (!parsed)
    return finalText(errorReply(400, "MalformedRequest", "Malformed HTTP request: " + error), false);
  // Remembered now, because the method is rewritten to GET below. Status rules still see HEAD, so
  // a rule with method=GET does not catch a HEAD request.
  const bool head = request.method == "HEAD";
  if (const auto forced = takeStatusRule(request)) return finalText(*forced, head);
  // HEAD is answered as GET without the body.
  if (head) request.method = "GET";
  return finalText(route(request, context), head);
}

// ---------------------------------------------------------------------------
// Routing

bool RestService::tokenRequired() const {
  if (m_authMode == AuthMode::Always) return true;
  if (m_authMode == AuthMode::Never) return false;
  // With rest-auth set to "state" the configuration decides, and it is read again for each
  // request.
  return m_controller.config().securityState >= 4;
}

bool RestService::isAuthorized(const HttpRequestText &request, const ChannelContext &context) const {
  // Either proof is enough. The token is tried first, and Basic credentials are decoded only when
  // it fails.
  return tokenIsValid(request.header("X-Auth-Token"), context) ||
         basicCredentialsValid(request.header("Authorization"));
}

bool RestService::basicCredentialsValid(const std::string &authorization) const {
  const std::string scheme = "Basic ";
  // Without an account set by rest-account no credentials are valid. The length test demands
  // something after the scheme.
  if (!m_haveAccount || authorization.size() <= scheme.size() ||
      !equalsIgnoreCase(authorization.substr(0, scheme.size()), scheme))
    return false;
  // Extra spaces after the scheme are skipped. If nothing else follows, an empty text is decoded.
  const std::size_t start = authorization.find_first_not_of(' ', scheme.size());
  auto decoded = base64Decode(start == std::string::npos ? std::string() : authorization.substr(start));
  if (!decoded) return false;
  // The first colon separates the two parts, so a password may hold colons and a user name may
  // not: "user:a:b" means user "user" with password "a:b".
  const std::size_t colon = decoded->find(':');
  const bool valid = colon != std::string::npos && decoded->substr(0, colon) == m_user &&
                     decoded->substr(colon + 1) == m_password;
  // Must come after the comparison, which reads from this buffer.
  std::fill(decoded->begin(), decoded->end(), '\0');
  return valid;
}

bool RestService::tokenIsValid(const std::string &token, const ChannelContext &context) const {
  // Stops an empty token before it is compared or given to the channel check.
  if (token.empty()) return false;
  for (const auto &entry : m_sessions)
    if (entry.second.token == token) return true;
  // The check is optional. While none is set, session tokens are the only ones accepted.
  return m_channelTokenCheck && m_channelTokenCheck(context, token);
}

std::optional<HttpReplyText> RestService::takeStatusRule(const HttpRequestText &request) {
  const std::string key = ResourceStore::keyOf(request.path);
  // Rules are tried in the order they were added, and the first one that matches and is due
  // answers. An empty method, path or query in a rule matches any request.
  for (auto it = m_statusRules.begin(); it != m_statusRules.end(); ++it) {
    if ((!it->method.empty() && !equalsIgnoreCase(it->method, request.method)) ||
        (!it->pathKey.empty() && it->pathKey != key) || (!it->query.empty() && it->query != request.query))
      continue;
    // A matching request before the fault starts counts towards its start
    // and is left to the later rules (or served).
    if (it->served > 0) {
      // Here served holds the matching requests still to be let through. With after=2 and count=1
      // the first two matches take it from 2 to 0, and the third gets the injected status.
      --it->served;
      continue;
    }
    HttpReplyText reply = errorReply(it->status, "GeneralError", "Status injected by a test");
    if (!it->location.empty()) reply.headers.emplace_back("Location", it->location);
    // The reply is built before this because it reads the rule. After erase() the iterator is
    // invalid, so the loop must not go on.
    if (--it->remaining <= 0) m_statusRules.erase(it);
    return reply;
  }
  return std::nullopt;
}

HttpReplyText RestService::route(const HttpRequestText &request, const ChannelContext &context) {
  const std::string key = ResourceStore::keyOf(request.path);
  const std::string sessionsKey = ResourceStore::keyOf(kSessionsPath);
  // These header and query checks come before login and access, so they apply to every path. A
  // request without the header passes.
  if (request.hasHeader("OData-Version") && request.header("OData-Version") != "4.0")
    return errorReply(412, "PreconditionFailed",
                      "OData-Version " + request.header("OData-Version") + " is not supported (4.0 is)");
  if (const auto option = unsupportedQueryOption(request.query))
    return errorReply(501, "QueryNotSupported", "The query option " + *option + " is not supported");
  // Must come before the access check, since a client that logs in has no token yet.
  if (key == sessionsKey && request.method == "POST") return login(request);
  // HEAD has become GET by now, so it is open on these paths too; writing to them still needs a
  // session when sessions are required.
  const bool open = isOpenPath(key) && request.method == "GET";
  if (!open && tokenRequired() && !isAuthorized(request, context))
    return errorReply(401, "NoValidSession", "A valid session is required to access this resource");
  // The "/" is added so that a sibling whose name merely starts with the same text is not taken
  // for a session.
  if (key == sessionsKey || key.rfind(sessionsKey + "/", 0) == 0) return sessionRequest(request);
  if (key == "/redfish" && request.method == "GET" && !m_store.get(request.path))
    return jsonReply(200, kProtocolVersions);
  // An action runs on the controller and leaves no document behind.
  if (isActionTarget(key)) return request.method == "POST" ? noContent() : notAllowed("POST");
  // Hooks come after the access check and before the store, and the first one that returns a reply
  // ends the search. Sessions and actions have been answered above, so hooks do not see them.
  for (const RouteHook &hook : m_routeHooks)
    if (auto reply = hook(request)) return *reply;
  return resourceRequest(request);
}

HttpReplyText RestService::login(const HttpRequestText &request) {
  // A body that is not an object, a missing member and a value that is not a string all end as
  // nullopt and give the same 400.
  const auto members = json::objectMembers(request.body);
  const auto user = members ? json::memberValue(*members, "UserName") : std::nullopt;
  const auto password = members ? json::memberValue(*members, "Password") : std::nullopt;
  const auto userText = user ? json::stringValue(*user) : std::nullopt;
  const auto passwordText = password ? json::stringValue(*password) : std::nullopt;
  if (!userText || !passwordText)
    return errorReply(400, "PropertyMissing", "UserName and Password are required");
  // One answer for a missing account, a wrong name and a wrong password, so the client is not told
  // which it was.
  if (!m_haveAccount || *userText != m_user || *passwordText != m_password)
    return errorReply(401, "NoValidSession", "Invalid user name or password");
  // The counter is not reset by rest-clear, so an id is not handed out again while this object
  // lives.
  Session session{std::to_string(m_nextSession++), randomToken(), *userText};
  const std::string location = std::string(kSessionsPath) + session.id + "/";
  // Stored under the key of its own URL, which lets sessionRequest() look it up straight from the
  // request path.
  m_sessions[ResourceStore::keyOf(location)] = session;
  HttpReplyText reply;
  reply.status = 201;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.headers.emplace_back("X-Auth-Token", session.token);
  reply.headers.emplace_back("Location", location);
  reply.body = sessionDocument(session.id, session.user);
  return reply;
}

HttpReplyText RestService::sessionRequest(const HttpRequestText &request) {
  const std::string key = ResourceStore::keyOf(request.path);
  if (key == ResourceStore::keyOf(kSessionsPath)) {
    // POST does not reach this point, as route() sends it to login(), but Allow names it because
    // the resource supports it.
    if (request.method != "GET") return notAllowed("GET, HEAD, POST");
    const bool expand = wantsExpand(request.query);
    std::string members;
    for (const auto &entry : m_sessions) {
      if (!members.empty()) members += ",";
      members +=
          expand ? sessionDocument(entry.second.id, entry.second.user)
                 : "{\"@odata.id\":" + json::quote(std::string(kSessionsPath) + entry.second.id + "/") + "}";
    }
    return jsonReply(200,
                     json::objectText({{"@odata.id", json::quote(kSessionsPath)},
                                       {"@odata.type", json::quote("#SessionCollection.SessionCollection")},
                                       {"Name", json::quote("Session Collection")},
                                       {"Members@odata.count", std::to_string(m_sessions.size())},
                                       {"Members", "[" + members + "]"}}));
  }
  const auto found = m_sessions.find(key);
  if (found == m_sessions.end()) return errorReply(404, "ResourceMissingAtURI", "No such session");
  if (request.method == "DELETE") {
    // The token stops working at once, because tokenIsValid() searches this same map.
    m_sessions.erase(found);
    return noContent();
  }
  if (request.method != "GET") return notAllowed("GET, HEAD, DELETE");
  return jsonReply(200, sessionDocument(found->second.id, found->second.user));
}

HttpReplyText RestService::resourceRequest(const HttpRequestText &request) {
  if (request.method == "GET") return getResource(request);
  if (request.method == "DELETE") return deleteResource(request);
  // The members of a collection are made up at read time, so there is nothing to merge into.
  // Tested before the body's headers, so the answer is 405 even when the media type is wrong too.
  if (request.method == "PATCH" && isCollection(request.path)) return notAllowed(kAllowCollection);
  if (request.method == "PUT" || request.method == "PATCH" || request.method == "POST") {
    // A missing header counts as no encoding. Route hooks have run by now, so one of them can
    // still accept an encoded body.
    if (request.hasHeader("Content-Encoding") &&
        !equalsIgnoreCase(request.header("Content-Encoding"), "identity"))
      return errorReply(415, "UnsupportedMediaType",
                        "Content-Encoding " + request.header("Content-Encoding") + " is not accepted here");
    if (request.hasHeader("Content-Type") && !isJsonType(request.header("Content-Type")))
      return errorReply(415, "UnsupportedMediaType", "Content-Type must be application/json");
    return writeResource(request);
  }
  return notAllowed(isCollection(request.path) ? kAllowCollection : kAllowResource);
}

bool RestService::isCollection(const std::string &path) const {
  // A stored document decides alone, whatever lies below it. Without one, a path counts as a
  // collection when it has children.
  if (const auto resource = m_store.get(path)) return hasMembersMember(resource->document);
  return !m_store.children(path).empty();
}

HttpReplyText RestService::getResource(const HttpRequestText &request) {
  const std::optional<Resource> resource = m_store.get(request.path);
  // A document without "Members" is served as stored, even if other documents lie below its path.
  if (resource && !hasMembersMember(resource->document)) return documentReply(200, *resource);
  // A collection: its members are the documents below it, by link or whole with $expand.
  const std::vector<Resource> children = m_store.children(request.path);
  if (!resource && children.empty())
    return errorReply(404, "ResourceMissingAtURI", "No resource at " + request.path);
  const bool expand = wantsExpand(request.query);
  if (resource) {
    // Works on a copy so that the generated members do not reach the store. The copy keeps the
    // stored document's ETag, the one a later If-Match is compared with.
    Resource shown = *resource;
    shown.document = liveCollection(resource->document, children, expand);
    return documentReply(200, shown);
  }
  const std::string path = request.path.back() == '/' ? request.path : request.path + "/";
  // Nothing is stored at this path, so the collection is built from its children alone and carries
  // no ETag.
  return jsonReply(200, "{\"@odata.id\":" + json::quote(path) +
                            ",\"Members@odata.count\":" + std::to_string(children.size()) +
                            ",\"Members\":" + membersArray(children, expand) + "}");
}

HttpReplyText RestService::writeResource(const HttpRequestText &request) {
  // The body is parsed before the store is consulted, so bad JSON gives 400 even where the ETag or
  // the path is wrong as well.
  auto members = json::objectMembers(request.body);
  if (!members) return errorReply(400, "MalformedJSON", "The request body is not a JSON object");
  const std::optional<Resource> existing = m_store.get(request.path);
  const std::string condition = request.header("If-Match");
  // A condition on a resource that does not exist fails, even "*". Without If-Match the write goes
  // ahead unconditionally.
  if (!condition.empty() && (!existing || !etagMatches(condition, *existing)))
    return errorReply(412, "PreconditionFailed", "The ETag does not match");

  if (request.method == "POST") {
    // Makes sure of exactly one '/' before the child's name: with a free name of "3", a POST to
    // "/a" and one to "/a/" both store "/a/3/".
    const std::string base = request.path.back() == '/' ? request.path : request.path + "/";
    const std::string path = base + m_store.freeChildName(request.path) + "/";
    // A link given by the client is kept and is the one collections will list; otherwise the new
    // path is filled in.
    if (!json::memberValue(*members, "@odata.id")) members->push_back({"@odata.id", json::quote(path)});
    HttpReplyText reply = documentReply(201, m_store.put(path, json::objectText(*members)));
    reply.headers.emplace_back("Location", path);
    return reply;
  }
  // PUT stores the body text as it came, while POST stores text rebuilt from its members. The
  // status relies on the lookup made before the write: 201 for a new path, 200 for a replaced one.
  if (request.method == "PUT")
    return documentReply(existing ? 200 : 201, m_store.put(request.path, request.body));
  // PATCH: merged into the stored document, nested objects member by member.
  if (!existing) return errorReply(404, "ResourceMissingAtURI", "No resource at " + request.path);
  // Possible because rest-put accepts any valid JSON, such as an array, and a merge needs an
  // object on both sides.
  if (!json::objectMembers(existing->document))
    return errorReply(500, "InternalError", "The stored document is not a JSON object");
  return documentReply(200, m_store.put(request.path, json::merged(existing->document, request.body)));
}

HttpReplyText RestService::deleteResource(const HttpRequestText &request) {
  const std::optional<Resource> existing = m_store.get(request.path);
  const std::string condition = request.header("If-Match");
  // Tested before removal so that a stale tag deletes nothing. For a missing resource the answer
  // is 412 with If-Match and 404 without it.
  if (!condition.empty() && (!existing || !etagMatches(condition, *existing)))
    return errorReply(412, "PreconditionFailed", "The ETag does not match");
  if (!m_store.remove(request.path))
    return errorReply(404, "ResourceMissingAtURI", "No resource at " + request.path);
  return noContent();
}

// ---------------------------------------------------------------------------
// Control requests

std::string RestService::controlVerb(const std::string &verb, const std::vector<std::string> &words) {
  if (verb == "rest-put" || verb == "rest-get" || verb == "rest-delete" || verb == "rest-clear")
    return controlResource(verb, words);
  if (verb == "rest-raw-reply" || verb == "rest-status" || verb == "rest-faults-clear")
    return controlFault(verb, words);
  if (verb == "rest-count" || verb == "rest-count-clear") return controlCount(verb, words);
  if (verb == "rest-writes" || verb == "rest-writes-clear") return controlWrites(verb, words);
  // Taken only after the calls above, because those helpers lock m_mutex themselves and a second
  // lock on the same thread would deadlock.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (verb == "rest-account") {
    const auto user = words.size() == 2 ? decoded(words[0]) : std::nullopt;
    const auto password = words.size() == 2 ? decoded(words[1]) : std::nullopt;
    // The password may be empty but the user name may not. Sessions already open stay valid when
    // the account changes.
    if (!user || !password || user->empty()) return "error usage: rest-account USER PASSWORD";
    m_user = *user;
    m_password = *password;
    m_haveAccount = true;
    return "ok";
  }
  if (verb == "rest-auth") {
    const std::string mode = words.size() == 1 ? words[0] : std::string();
    if (mode == "on")
      m_authMode = AuthMode::Always;
    else if (mode == "off")
      m_authMode = AuthMode::Never;
    else if (mode == "state")
      m_authMode = AuthMode::ByState;
    else
      return "error usage: rest-auth on|off|state";
    return "ok";
  }
  if (verb == "rest-sessions" && words.empty()) return "ok " + std::to_string(m_sessions.size());
  // Sent as hex because the request holds line breaks, which would split the one-line answer.
  if (verb == "rest-last-request" && words.empty())
    return "ok " + toHex(reinterpret_cast<const std::uint8_t *>(m_lastRequest.data()), m_lastRequest.size());
  // Also reached by rest-sessions and rest-last-request when they are given words they do not
  // take.
  return "error wrong arguments for " + verb;
}

std::string RestService::controlResource(const std::string &verb, const std::vector<std::string> &words) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (verb == "rest-clear") {
    if (!words.empty()) return "error rest-clear takes no arguments";
    m_store.clear();
    // Sessions go along with the documents, so clients must log in again. The account, the queued
    // faults and the logs are kept.
    m_sessions.clear();
    return "ok";
  }
  const std::size_t wanted = verb == "rest-put" ? 2 : 1;
  const auto path = words.size() == wanted ? decoded(words[0]) : std::nullopt;
  // Checked after decoding, so an encoded leading slash is accepted too.
  if (!path || path->empty() || (*path)[0] != '/')
    return "error usage: " + verb + " PATH" + (wanted == 2 ? " HEX" : "");
  if (verb == "rest-get") {
    const auto resource = m_store.get(*path);
    if (!resource) return "error no resource at " + *path;
    return "ok etag=" + percentEncode(resource->etagText()) + " " +
           toHex(reinterpret_cast<const std::uint8_t *>(resource->document.data()),
                 resource->document.size());
  }
  if (verb == "rest-delete") return m_store.remove(*path) ? "ok" : "error no resource at " + *path;
  // Only rest-put gets this far, and the count check above guarantees that the second word exists.
  const auto bytes = fromHex(words[1]);
  if (!bytes) return "error invalid hex data";
  const std::string document(bytes->begin(), bytes->end());
  // Any JSON value passes, not just an object, which is why writeResource() tests a stored
  // document before it merges.
  if (!json::isValid(document)) return "error the document is not valid JSON";
  return "ok etag=" + percentEncode(m_store.put(*path, document).etagText());
}

std::string RestService::controlFault(const std::string &verb, const std::vector<std::string> &words) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (verb == "rest-faults-clear") {
    m_statusRules.clear();
    // A count of zero is what switches the raw reply off; its text may stay behind.
    m_rawReplyCount = 0;
    return "ok";
  }
  std::map<std::string, std::string> options;
  if (words.empty() || !readOptions(words, 1, options))
    return "error usage: " + verb + " VALUE [name=value ...]";
  const auto count = countOption(options);
  if (!count) return "error invalid count";
  if (verb == "rest-raw-reply") {
    const auto bytes = fromHex(words[0] == "-" ? std::string() : words[0]);
    // No option but count is allowed: "count=2" gives one option against a limit of one, while
    // "path=/x" gives one against zero and is refused. "-" stands for an empty reply.
    if (!bytes || options.size() > (options.count("count") ? 1u : 0u))
      return "error usage: rest-raw-reply HEX|- [count=N]";
    m_rawReply.assign(bytes->begin(), bytes->end());
    // Replaces a raw reply still pending, whereas status rules add up in a list.
    m_rawReplyCount = *count;
    return "ok";
  }
  const auto status = parseNumber(words[0]);
  if (!status || *status < 100 || *status > 999) return "error invalid HTTP status";
  // Filled in locally and added at the end, so a bad option leaves no half-made rule behind.
  StatusRule rule;
  rule.status = static_cast<int>(*status);
  rule.remaining = *count;
  for (const auto &option : options) {
    // The names in this chain are the whole set; count was read by countOption() and is merely let
    // through at the end.
    if (option.first == "method")
      rule.method = option.second;
    else if (option.first == "path")
      rule.pathKey = ResourceStore::keyOf(option.second);
    else if (option.first == "location")
      rule.location = option.second;
    else if (option.first == "query")
      rule.query = option.second;
    else if (option.first == "after") {
      // The limit keeps the value within an int. Zero is fine here and means that the fault starts
      // at once.
      const auto after = parseNumber(option.second);
      if (!after || *after > 1000000) return "error invalid after";
      rule.served = static_cast<int>(*after);
    } else if (option.first != "count")
      return "error unknown option " + option.first;
  }
  m_statusRules.push_back(rule);
  return "ok";
}

std::string RestService::controlCount(const std::string &verb, const std::vector<std::string> &words) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (verb == "rest-count-clear") {
    if (!words.empty()) return "error rest-count-clear takes no arguments";
    m_received.clear();
    return "ok";
  }
  std::map<std::string, std::string> options;
  // Options start at the first word here, unlike in controlFault(). With none given, all logged
  // requests are counted.
  if (!readOptions(words, 0, options)) return "error usage: rest-count [method=M] [path=P]";
  std::string method, pathKey;
  for (const auto &option : options) {
    if (option.first == "method")
      method = option.second;
    else if (option.first == "path")
      pathKey = ResourceStore::keyOf(option.second);
    else
      return "error unknown option " + option.first;
  }
  std::size_t count = 0;
  // Malformed requests were logged with empty fields, so they count only when no filter is set.
  // HEAD requests appear as HEAD, since they are logged before the change to GET.
  for (const Received &received : m_received)
    if ((method.empty() || equalsIgnoreCase(method, received.method)) &&
        (pathKey.empty() || pathKey == received.pathKey))
      ++count;
  return "ok " + std::to_string(count);
}

// Called by serve() with the lock held, and only for requests that parsed.
void RestService::keepWrite(const HttpRequestText &request) {
  const std::string &method = request.method;
  if (method != "PUT" && method != "PATCH" && method != "POST" && method != "DELETE") return;
  const std::string key = ResourceStore::keyOf(request.path);
  const std::string sessionsKey = ResourceStore::keyOf(kSessionsPath);
  // Keeps logins, whose bodies carry a password, out of the list that rest-writes shows.
  if (key.compare(0, sessionsKey.size(), sessionsKey) == 0) return;
  // Both forms of the path are kept: the one the client sent for display, and the key for matching
  // a prefix.
  m_writes.push_back({method, request.path, key, request.body});
}

std::string RestService::controlWrites(const std::string &verb, const std::vector<std::string> &words) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (verb == "rest-writes-clear") {
    if (!words.empty()) return "error rest-writes-clear takes no arguments";
    m_writes.clear();
    return "ok";
  }
  // No word at all means an empty prefix, which matches every write; a word that cannot be decoded
  // is a usage error.
  const auto prefix = words.size() == 1 ? decoded(words[0]) : std::optional<std::string>(std::string());
  if (words.size() > 1 || !prefix) return "error usage: rest-writes [PREFIX]";
  // The prefix matches the path as paths do: any case, trailing '/' optional.
  const std::string prefixKey = prefix->empty() ? std::string() : ResourceStore::keyOf(*prefix);
  std::string lines;
  for (const Write &write : m_writes) {
    // A plain text prefix that need not end at a segment: "/redfish/v1/sys" also finds
    // "/redfish/v1/systems/1". A key shorter than the prefix does not match.
    if (write.pathKey.compare(0, prefixKey.size(), prefixKey) != 0) continue;
    // One JSON object per line. Quoting escapes line breaks inside a body, so a reader can split
    // the decoded text at each newline.
    lines += json::objectText({{"method", json::quote(write.method)},
                               {"path", json::quote(write.path)},
                               {"body", json::quote(write.body)}}) +
             "\n";
  }
  return "ok " + toHex(reinterpret_cast<const std::uint8_t *>(lines.data()), lines.size());
}

}  // namespace bxosim
