// The link library's configuration blob in a file of its own.
#pragma once

#include <sys/types.h>

#include <string>

// The blob holds routers' pass phrases: readable by its owner only.
constexpr mode_t kBlobFileMode = 0600;

// Replaces `path` atomically: a temporary file in the same folder is written, flushed to the
// medium and renamed over it, so a power cut leaves the old or the new blob, never a torn one.
// The file has mode 0600 after every save, whatever it had before.
// Returns the number of bytes written, or -1.
int SaveBlobFile(const std::string& path, const char* data, unsigned len);

// Reads up to `len` bytes; returns the count, or -1 when the file cannot be opened.
int LoadBlobFile(const std::string& path, char* buf, unsigned len);
