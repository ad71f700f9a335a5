#pragma once
// Reversible scrambling of user names and passwords while they sit in
// memory. A scrambled text is Base64 of the text's bytes and a 32-bit
// integrity word, both masked with four random non-zero bytes that follow
// them. It keeps a plain secret out of a core dump or a stray memory read;
// it is not encryption, and it needs no key.

// A new scrambled text from umalloc, or null for a null or empty text.
char *EncodeCredentialData(const char *text);

// A new plain text from umalloc, or null when the text is null, not Base64,
// too short, or fails its integrity check.
char *DecodeCredentialData(const char *scrambled);

// Overwrites the text's characters (up to its NUL) with 0xFF bytes, in a way
// the compiler keeps. Null is ignored.
void ScrubCredentialText(char *text);

// ScrubCredentialText, then ufree. Every plain or scrambled credential text
// is released this way. Null is ignored.
void FreeCredentialDataBuffer(char *text);
