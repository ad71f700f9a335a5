#pragma once
// RetCode: the result code of every operation (0 success, 1 general failure,
// 34 a command that finished its work), and its published message key.

#include <QString>

using RetCode = int;

// The message key of a result code, or "" for a code that has none.
QString convertRetCodeToMessageID(RetCode code);

// True for the two codes that count as success wherever a result is reduced
// to success or failure.
inline bool isSuccessCode(RetCode code) { return code == 0 || code == 34; }
