#pragma once
// The controller's event log ("Tessar"), client side: event classes, feeders
// with their code and field descriptions, and the records a feeder logs; and
// the controller's small remote file and directory interface.
//
// Every call is one 1008-byte request (service 0x11) on the module's own
// channel, exchanged under one module lock with at most one channel reset and
// one repeat. Calls return the controller's result word (0 success), or -1 for
// a refused argument (nothing is sent) or a failed exchange.
//
// Users bracket their work with InitializeTessarLibrary and
// TerminateTessarLibrary (counted; the last termination closes the channel).

#include <cstdint>

// A class, code or field descriptor: 96 bytes whose contents the caller
// defines; the library only checks that a list is a whole number of them.
#pragma pack(push, 1)
struct TESSAR_CODE_DESCRIPTOR {
  std::uint8_t flags;
  std::uint8_t classNumber;  // low byte of the event class
  std::uint8_t code;
  std::uint8_t fieldIndex;
  std::uint8_t severityAndType;  // low nibble severity, high nibble field type
  std::uint8_t fieldSize;
  std::uint8_t reserved6;
  std::uint8_t reserved7;
  char text[87];  // NUL-padded
  std::uint8_t end;
};
#pragma pack(pop)
static_assert(sizeof(TESSAR_CODE_DESCRIPTOR) == 96, "a descriptor is 96 bytes");
using TESSAR_FIELD_DESCRIPTOR = TESSAR_CODE_DESCRIPTOR;
using TESSAR_CLASS_DESCRIPTOR = TESSAR_CODE_DESCRIPTOR;

enum : std::uint32_t {
  TESSAR_REQUEST_SIZE = 1008,
  TESSAR_REPLY_SIZE = 592,
  TESSAR_DESCRIPTOR_SIZE = 96,
  TESSAR_MAX_DATA_SIZE = 976,
  TESSAR_MAX_NAME_LENGTH = 31,
  TESSAR_MAX_FILE_COUNT = 512,
  // Marks an array feeder; a plain feeder may not carry it.
  TESSAR_ARRAY_FEEDER_FLAG = 0x8000000,
};

// Directory entry of ReadTessarDir: byte 7 the name length, the name from 8.
struct TESSAR_DIR_ENTRY {
  std::uint8_t bytes[72];
};

// Non-zero when the module's channel exists. Every call, successful or not,
// must be balanced by TerminateTessarLibrary.
int InitializeTessarLibrary();
void TerminateTessarLibrary();

// The class number the controller assigns (at most 31 characters of the name
// are sent), or -1.
int AllocateTessarClass(const char *className);
// The handle from the reply is stored whenever the exchange succeeded.
int RegisterTessarFeeder(const char *name, int classNumber, std::uint32_t flags, int recordSize,
                         int *pHandle);
int RegisterTessarArrayFeeder(const char *name, int classNumber, std::uint32_t flags, int recordSize,
                              int elementCount, int *pHandle);
int UnregisterTessarFeeder(int handle);
int SetTessarFeederCode(int handle, int code);
// size: bytes of the list, a non-zero multiple of 96.
int DescribeTessarClass(int handle, int size, const void *pDescriptors);
int DescribeTessarCode(int handle, int size, const void *pDescriptors);
int DescribeTessarField(int handle, int size, const void *pDescriptors);
int SetTessarFilter(int handle, int filterType, int count, const std::uint32_t *pValues);

// Records: at most 976 bytes each; the text form sends its NUL as well.
int LogTessarText(int handle, const char *text);
int LogTessarData(int handle, const void *pData, int size);
int LogTessarDataArray(int handle, const void *pData, int size);
int LogTessarDataInstance(int handle, int instance, const void *pData, int size);
int LogTessarDataField(int handle, int instance, int field, const void *pData, int size);
int LogTessarDataStatic(int handle, const void *pData, int size);

// The controller's remote files and directories (interface 1).
int OpenTessarFile(const char *name, const char *mode);
int CloseTessarFile(int handle);
int ReadTessarFile(int handle, void *pBuffer, int length);
int WriteTessarFile(int handle, const void *pData, int length);
int SeekTessarFile(int handle, int offset, int origin);
int DeleteTessarFile(const char *name);
int OpenTessarDir(const char *name);
// -3 when the directory has no more entries.
int ReadTessarDir(int handle, TESSAR_DIR_ENTRY *pEntry);
int CloseTessarDir(int handle);
int ChangeTessarDir(const char *name);
int GetTessarFileSize(const char *name);
int RewindTessarDir(int handle);

// Test seam: the sequence number the next request carries after the counter
// has been increased from `value`.
void TessarSetSequenceForTesting(std::uint16_t value);
