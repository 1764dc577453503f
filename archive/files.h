// The file work of a migration: finding the sources in a tree, reading and hashing files, and
// writing an output that never replaces a file that is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archive {

// The sources under a folder: regular files (symbolic links to files too) whose name ends in ".cod"
// in any case, or whose first bytes are a COD file's; folders are searched in depth, except those
// reached through a symbolic link. Paths are folder + "/" + the path below it; sorted by bytes.
bool FindSources(const std::string& folder, std::vector<std::string>* sources, std::string* error);

bool IsFolder(const std::string& path);
bool Exists(const std::string& path);
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// The SHA-256 of a file's bytes (hexadecimal), or false when it cannot be read.
bool HashFile(const std::string& path, std::string* sha256);

// Writes bytes to path through a temporary file beside it, flushed to the disk, then linked to its
// name: a file already at path is never replaced (false, with error "exists"). Creates the folders
// above path as needed.
// Makes a folder and the folders above it, as needed.
bool MakeFolders(const std::string& folder, std::string* error);
// Call once before writing from several threads.
void PrepareForWriting();
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// The folder part of a path ("" when none) and the name part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace archive
