/*
 * Builds two stock outcomes: an error reply that leaves the journal status empty, and a status
 * reply of at least 12 bytes, so the word at byte 8 fits.
 */
#include "Dispatcher.h"

namespace bxosim {

Outcome Outcome::errorReply(const Request &request, std::uint32_t code, std::string detail) {
  return Outcome{makeErrorReply(request.header, code), std::nullopt, std::move(detail)};
}

Outcome statusOutcome(const Request &request, const ChannelContext &context, std::size_t size,
                      std::uint32_t status, std::string detail) {
  Outcome outcome{context.reply(request, size < 12 ? 12 : size), status, std::move(detail)};
  writeU32(outcome.reply, 8, status);
  return outcome;
}

}  // namespace bxosim
