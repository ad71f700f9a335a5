#pragma once
// Path text operations of the channel library. "/" is the only folder
// separator; ":" and "\" count only where a rule says so.

#include "qorvasrv/uSTL.h"

namespace qorvasrv {
namespace Path {

bool IsRooted(const char *path);
bool IsAbsolute(const char *path);
bool Exists(const char *path);
bool IsFile(const char *path);
bool IsDirectory(const char *path);
// Splits at the last "/": the folder part keeps that "/". Either output may be null.
void SplitPath(const char *path, ustl::string *directory, ustl::string *file);
ustl::string GetDirectoryName(const char *path);
ustl::string GetFileName(const char *path);
ustl::string GetFileNameWithoutExtension(const char *path);
ustl::string GetExtension(const char *path);
bool HasExtension(const char *path);
ustl::string ChangeExtension(const char *path, const char *extension);
ustl::string Combine(int count, const char *const *parts);
ustl::string Combine(const char *first, const char *second);
ustl::string GetFullPath(const char *path);
ustl::string Normalize(const char *path);
ustl::string FileInApplicationDirectory(const char *name);

}  // namespace Path
}  // namespace qorvasrv
