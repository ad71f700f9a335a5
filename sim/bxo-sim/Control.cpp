/*
 * Turns one line of text into an action on the controller and one line of reply. execute splits
 * the line, tries the added verbs and then the built-in ones, and hands the "blob-" and "repo-"
 * families to their own methods. Those check the number of words, decode them and check the names
 * before they touch a store. Failures come back as text that starts with "error", with the status
 * number when the BLOB store refused.
 */
#include "Control.h"

#include <cstdio>

namespace bxosim {

namespace {

std::string statusError(std::uint32_t status) {
  return "error status " + std::to_string(status);
}

// Only the blank separates words, and several in a row count as one, so an empty word cannot be
// sent; this is why empty data is expressed by leaving the word out.
std::vector<std::string> splitWords(const std::string &line) {
  std::vector<std::string> words;
  std::size_t position = 0;
  while (position < line.size()) {
    const auto end = line.find(' ', position);
    const std::string word =
        line.substr(position, end == std::string::npos ? std::string::npos : end - position);
    if (!word.empty()) words.push_back(word);
    if (end == std::string::npos) break;
    position = end + 1;
  }
  return words;
}

}  // namespace

// '%' is encoded as well, so that percentDecode can tell it from an escape: "a b%" becomes
// "a%20b%25".
std::string percentEncode(const std::string &text) {
  std::string out;
  for (const char c : text) {
    // A plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '%') {
      // Room for '%', two digits and the closing NUL of snprintf.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%2" the '%' is at 1 and 1+2 is not below 3, so
    // the text is refused.
    const auto byte = i + 2 < text.size() ? fromHex(text.substr(i + 1, 2)) : std::nullopt;
    if (!byte || byte->size() != 1) return std::nullopt;
    out.push_back(static_cast<char>((*byte)[0]));
    // Together with the step of the loop this passes all three characters of the escape.
    i += 2;
  }
  return out;
}

// The order of the tests decides who answers: an added verb hides a built-in one of the same name.
// A built-in verb with words it does not take, such as "ping x", falls through to the last line as
// unknown.
std::string Control::execute(const std::string &line) {
  std::vector<std::string> words = splitWords(line);
  if (words.empty()) return "error empty request";
  const std::string verb = words[0];
  words.erase(words.begin());
  const auto added = m_verbs.find(verb);
  // An added verb gets its words as they came, still percent-encoded.
  if (added != m_verbs.end()) return added->second(words);
  if (verb == "ping" && words.empty()) return "ok";
  if (verb.rfind("blob-", 0) == 0) return blobCommand(verb, words);
  if (verb.rfind("repo-", 0) == 0) return repositoryCommand(verb, words);
  if (verb == "fault") {
    std::string error;
    const auto rule = parseFaultRule(words, error);
    if (!rule) return "error " + error;
    m_controller.faults().add(*rule);
    return "ok";
  }
  if (verb == "faults" && words.empty()) return "ok " + std::to_string(m_controller.faults().pending());
  if (verb == "faults-clear" && words.empty()) {
    m_controller.faults().clear();
    return "ok";
  }
  if (verb == "journal-clear" && words.empty())
    return m_controller.journal().clear() ? "ok" : "error cannot clear the journal";
  if (verb == "events-clear" && words.empty())
    return m_controller.eventLog().events().clear() ? "ok" : "error cannot clear the event file";
  return "error unknown request " + verb;
}

std::string Control::blobCommand(const std::string &verb, const std::vector<std::string> &words) {
  // The data word of blob-put may be left out for an empty BLOB.
  const std::size_t wanted = verb == "blob-list" ? 1 : 2;
  const bool fits = words.size() == wanted || (verb == "blob-put" && words.size() == wanted + 1);
  if (!fits) return "error wrong number of arguments for " + verb;
  const auto ns = percentDecode(words[0]);
  const auto key = wanted >= 2 ? percentDecode(words[1]) : std::optional<std::string>(std::string());
  if (!ns || !key) return "error invalid percent-encoding";
  BlobStore &store = m_controller.blobs();
  if (verb == "blob-list") {
    // A namespace without keys gives a bare "ok".
    std::string reply = "ok";
    for (const std::string &name : store.list(*ns)) reply += " " + percentEncode(name);
    return reply;
  }
  if (!BlobStore::isValidName(*ns, *key)) return "error invalid namespace or key";
  if (verb == "blob-put") {
    const auto data = fromHex(words.size() > 2 ? words[2] : std::string());
    if (!data) return "error invalid hex data";
    const std::uint32_t status = store.put(*ns, *key, *data);
    return status == blobstatus::kOk ? "ok" : statusError(status);
  }
  if (verb == "blob-get") {
    Bytes data;
    const std::uint32_t status = store.get(*ns, *key, data);
    return status == blobstatus::kOk ? "ok " + toHex(data) : statusError(status);
  }
  if (verb == "blob-info") {
    BlobInfo info;
    const std::uint32_t status = store.info(*ns, *key, info);
    if (status != blobstatus::kOk) return statusError(status);
    // The ETag can be any text a client chose, so it is encoded to keep a blank from splitting the
    // reply.
    return "ok size=" + std::to_string(info.size) + " etag=" + percentEncode(info.etag) +
           " finalized=" + (info.finalized ? "1" : "0");
  }
  if (verb == "blob-delete") {
    // The empty condition matches any ETag, so the delete does not depend on the BLOB's state.
    const std::uint32_t status = store.remove(*ns, *key, std::string());
    return status == blobstatus::kOk ? "ok" : statusError(status);
  }
  return "error unknown request " + verb;
}

std::string Control::repositoryCommand(const std::string &verb, const std::vector<std::string> &words) {
  const bool fits = words.size() == 1 || (verb == "repo-put" && words.size() == 2);
  if (!fits) return "error wrong number of arguments for " + verb;
  const auto name = percentDecode(words[0]);
  // The name must come back from fileNameOf unchanged; otherwise the request is refused rather
  // than carried out on a different name.
  if (!name || Repository::fileNameOf(*name) != *name) return "error invalid repository file name";
  if (verb == "repo-put") {
    const auto data = fromHex(words.size() > 1 ? words[1] : std::string());
    if (!data) return "error invalid hex data";
    return m_controller.repository().put(*name, *data) ? "ok" : "error cannot write the repository file";
  }
  if (verb == "repo-delete")
    return m_controller.repository().remove(*name) ? "ok" : "error no such repository file";
  return "error unknown request " + verb;
}

}  // namespace bxosim
