// The record's JSON form: the program's own writer (exact to the byte, since
// data sets are compared and exchanged as this text), the reader on top of
// JsonCpp, and the local data-set files.

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "Clock.h"
#include "PathRoot.h"

namespace {

const char *const kDataSetFolder = "/etc/config/vantis/";
const char *const kOutermostName = "anonymous";
// A temporary file this much older than now belongs to no write still
// under way (a write takes milliseconds).
constexpr std::int64_t kStaleTemporaryAgeMs = 60 * 1000;

// ---- Writing ----

QString quoted(const QString &text) {
  return QLatin1Char('"') + CHIntent::removeJSONSpecialCharacters(text) + QLatin1Char('"');
}

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

template <typename List, typename Format>
QString arrayText(const List &values, Format format) {
  QStringList parts;
  parts.reserve(values.size());
  for (const auto &value : values) parts.append(format(value));
  return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString recordListText(const HIntentList &records) {
  QStringList parts;
  for (const HSharedPtr &record : records)
    if (!record.isNull()) parts.append(record->generateJson());
  return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The JSON value of one member; false when the member has no value to write.
bool valueText(const QVariant &value, QString &text) {
  const int kind = value.userType();
  if (kind == QMetaType::Bool) {
    text = boolText(value.toBool());
  } else if (kind == QMetaType::LongLong) {
    text = QString::number(value.toLongLong());
  } else if (kind == QMetaType::Double) {
    text = CHIntent::formatDouble(value.toDouble());
  } else if (kind == QMetaType::QString) {
    const QString string = value.toString();
    text = string.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 ? QStringLiteral("null")
                                                                           : quoted(string);
  } else if (kind == QMetaType::QStringList) {
    text = arrayText(value.toStringList(), quoted);
  } else if (kind == CHIntent::m_intlist_id) {
    text = arrayText(value.value<IntList>(), [](long long v) { return QString::number(v); });
  } else if (kind == CHIntent::m_doublelist_id) {
    text = arrayText(value.value<DoubleList>(), CHIntent::formatDouble);
  } else if (kind == CHIntent::m_boollist_id) {
    text = arrayText(value.value<BoolList>(), boolText);
  } else if (kind == CHIntent::m_hsharedptr_id) {
    const HSharedPtr nested = value.value<HSharedPtr>();
    if (nested.isNull()) return false;
    text = nested->generateJson();
  } else if (kind == CHIntent::m_hintentlist_id) {
    text = recordListText(value.value<HIntentList>());
  } else {
    return false;
  }
  return true;
}

// ---- Reading ----

// A whole number written without fraction or exponent that a 64-bit
// integer holds; JsonCpp keeps such numbers as integer values.
bool isWholeNumber(const Json::Value &value) {
  return value.type() == Json::intValue || (value.type() == Json::uintValue && value.isInt64());
}

QString textOf(const Json::Value &value);

// Text form of an array element that goes into a text list.
QString elementText(const Json::Value &value) {
  switch (value.type()) {
    case Json::nullValue:
      return QStringLiteral("");
    case Json::booleanValue:
      return boolText(value.asBool());
    case Json::stringValue:
      return textOf(value);
    case Json::intValue:
      return QString::number(static_cast<long long>(value.asInt64()));
    case Json::uintValue:
      return QString::number(static_cast<unsigned long long>(value.asUInt64()));
    case Json::realValue:
      return CHIntent::formatDouble(value.asDouble());
    default: {
      // A nested array keeps its compact JSON text rather than vanishing.
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      return QString::fromStdString(Json::writeString(builder, value));
    }
  }
}

QString textOf(const Json::Value &value) {
  const char *begin = nullptr;
  const char *end = nullptr;
  if (!value.getString(&begin, &end)) return QStringLiteral("");
  return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

// Sets one array member by the array rule: more objects than other
// elements make a record list; numbers alone make an integer or a double
// list (a text list where the record's default is one); anything else makes
// a text list.
void setArrayMember(CHIntent &record, const QString &name, const Json::Value &array) {
  HIntentList records;
  QStringList texts;
  IntList integers;
  DoubleList doubles;
  bool onlyNumbers = true;
  bool onlyWholeNumbers = true;
  for (const Json::Value &element : array) {
    if (element.isObject()) {
      const HSharedPtr nested = CHIntent::toHIntentFromJsonObject(element, name);
      if (!nested.isNull()) records.append(nested);
      continue;
    }
    texts.append(elementText(element));
    onlyNumbers = onlyNumbers && element.isNumeric();
    onlyWholeNumbers = onlyWholeNumbers && isWholeNumber(element);
    if (isWholeNumber(element)) integers.append(static_cast<long long>(element.asInt64()));
    if (element.isNumeric()) doubles.append(element.asDouble());
  }
  if (records.size() > texts.size()) {
    record.addModifyMember(name, records, false);
  } else if (texts.isEmpty() || !onlyNumbers || record.type(name) == QMetaType::QStringList) {
    record.addModifyMember(name, texts);
  } else if (onlyWholeNumbers && record.type(name) != CHIntent::m_doublelist_id) {
    record.addModifyMember(name, integers);
  } else {
    record.addModifyMember(name, doubles);
  }
}

void setMember(CHIntent &record, const QString &name, const Json::Value &value) {
  switch (value.type()) {
    case Json::nullValue:
      record.addModifyMember(name, QStringLiteral("null"));
      break;
    case Json::booleanValue:
      record.addModifyMember(name, value.asBool());
      break;
    case Json::stringValue:
      record.addModifyMember(name, textOf(value));
      break;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      if (isWholeNumber(value))
        record.addModifyMember(name, static_cast<long long>(value.asInt64()));
      else
        record.addModifyMember(name, value.asDouble());
      break;
    case Json::objectValue: {
      const HSharedPtr nested = CHIntent::toHIntentFromJsonObject(value, name);
      if (!nested.isNull()) record.addModifyMember(name, nested, false);
      break;
    }
    case Json::arrayValue:
      setArrayMember(record, name, value);
      break;
  }
}

// Parses UTF-8 JSON text, comments allowed. The value holds whatever the
// parser built, also when it stopped at a fault; false on any fault.
bool parseJson(const QByteArray &utf8, Json::Value &value, std::string &errors) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &value, &errors);
  } catch (const std::exception &e) {
    // JsonCpp throws when the nesting is deeper than its limit.
    errors = e.what();
    return false;
  }
}

}  // namespace

QString CHIntent::removeJSONSpecialCharacters(const QString &text) {
  QString escaped;
  escaped.reserve(text.size() + 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\':
        escaped += QLatin1String("\\\\");
        break;
      case '"':
        escaped += QLatin1String("\\\"");
        break;
      case '\n':
        escaped += QLatin1String("\\n");
        break;
      case '\r':
        escaped += QLatin1String("\\r");
        break;
      case '\t':
        escaped += QLatin1String("\\t");
        break;
      case '\b':
        escaped += QLatin1String("\\b");
        break;
      case '\f':
        escaped += QLatin1String("\\f");
        break;
      default:
        // Other control characters are not allowed raw in a JSON string.
        if (c.unicode() < 0x20)
          escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          escaped += c;
    }
  }
  return escaped;
}

QString CHIntent::formatDouble(double value) {
  if (!std::isfinite(value)) return QStringLiteral("null");
  // Six digits as always where they are enough, more only where six would
  // change the value. Qt formats in the C locale whatever the process's.
  QString text;
  for (int precision = 6; precision <= 17; ++precision) {
    text = QString::number(value, 'g', precision);
    if (text.toDouble() == value) break;
  }
  return text;
}

QString CHIntent::generateJson() const {
  QString body;
  for (const Member &member : m_members) {
    if (isDefaultMember(member.name)) continue;
    QString text;
    if (!valueText(*member.value, text)) continue;
    if (!body.isEmpty()) body += QLatin1Char(',');
    body += quoted(member.name) + QLatin1Char(':') + text;
  }
  return QLatin1Char('{') + body + QLatin1Char('}');
}

HSharedPtr CHIntent::toHIntentFromJsonObject(const Json::Value &value, const QString &name) {
  if (!value.isObject()) return HSharedPtr();
  HSharedPtr record(factory(name, true));
  for (auto it = value.begin(); it != value.end(); ++it) {
    const char *end = nullptr;
    const char *begin = it.memberName(&end);
    setMember(*record, QString::fromUtf8(begin, static_cast<int>(end - begin)), *it);
  }
  return record;
}

HSharedPtr CHIntent::toHIntentFromJsonObject2(const Json::Value &value) {
  return toHIntentFromJsonObject(value, QString::fromLatin1(kOutermostName));
}

bool CHIntent::parseJsonText(const QString &json, Json::Value &value) {
  std::string errors;
  return !json.isEmpty() && parseJson(json.toUtf8(), value, errors);
}

HSharedPtr CHIntent::toHIntentFromJson(const QString &json) {
  Json::Value value;
  if (!parseJsonText(json, value)) return HSharedPtr();
  if (!value.isObject() || value.empty()) return HSharedPtr();
  return toHIntentFromJsonObject2(value);
}

namespace {

// A temporary file of an interrupted atomic write: a regular file of this
// user, owner-only like every data-set file, and old enough.
bool isStaleTemporaryFile(const QString &path) {
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
  const std::int64_t modifiedMs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return vantis::logicalMilliseconds(QDateTime::currentMSecsSinceEpoch() - modifiedMs) >=
         kStaleTemporaryAgeMs;
}

// Removes what interrupted writes of data-set files left in the folder:
// "<name>.json.XXXXXX", the temporary file renamed over a data-set file when
// it is complete.
void removeStaleTemporaryFiles(const QString &folder) {
  static const QRegularExpression pattern(QStringLiteral("^.+\\.json\\.[A-Za-z0-9]{6}$"));
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString &name : names) {
    const QString path = folder + name;
    if (!pattern.match(name).hasMatch() || !isStaleTemporaryFile(path)) continue;
    if (::unlink(QFile::encodeName(path).constData()) == 0)
      VLOG_INFO(QStringLiteral("Removed %1, left by an interrupted write of a data set file").arg(path));
    else
      VLOG_WARN(QStringLiteral("Failed to remove %1, left by an interrupted write of a data set file: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
}

}  // namespace

QString CHIntent::jsonFilePath(const QString &name) {
  return vantis::rootedPath(QString::fromLatin1(kDataSetFolder)) + name + QStringLiteral(".json");
}

HSharedPtr CHIntent::findJson(const QString &name, bool &found) {
  found = false;
  const QString path = jsonFilePath(name);
  QString text;
  CGlobal::readFromFile(text, path);
  if (text.isEmpty()) return HSharedPtr();
  Json::Value value;
  std::string errors;
  if (!parseJson(text.toUtf8(), value, errors) && value.isObject())
    VLOG_WARN(QStringLiteral("The data set file %1 is damaged (%2); using the members read before the fault")
                  .arg(path, QString::fromStdString(errors).trimmed()));
  const HSharedPtr record = toHIntentFromJsonObject2(value);
  found = !record.isNull();
  return record;
}

void CHIntent::updateJsonFile(HSharedPtr record, const QString &name, bool &written) {
  written = false;
  const QString path = jsonFilePath(name);
  if (record.isNull()) {
    VLOG_ERROR(QStringLiteral("No record given to write to the data set file %1").arg(path));
    return;
  }
  const QString text = record->toJsonFromHIntent();
  VLOG_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
  // Data-set files may hold (encrypted) credentials: owner-only, and
  // replaced whole so that a failed write leaves the old file. What earlier
  // writes left half done goes first, which also frees its space.
  removeStaleTemporaryFiles(vantis::rootedPath(QString::fromLatin1(kDataSetFolder)));
  written = CGlobal::writeToFile(text, path, true);
  if (!written)
    VLOG_ERROR(QStringLiteral("Unable to write the data set file %1; the old file is kept").arg(path));
}

bool CHIntent::deleteJsonFile(const QString &name) {
  return CGlobal::deleteFile(jsonFilePath(name));
}
