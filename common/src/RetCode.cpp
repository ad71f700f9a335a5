#include "RetCode.h"

// A dense switch over the one table: the same cost for every code.
QString convertRetCodeToMessageID(RetCode code) {
  switch (code) {
#define VANTIS_RETCODE_KEY_CASE(key, value) \
  case value:                               \
    return QStringLiteral(#key);
    VANTIS_RETCODES_WITH_KEY(VANTIS_RETCODE_KEY_CASE)
#undef VANTIS_RETCODE_KEY_CASE
    default:
      return QStringLiteral("");
  }
}
