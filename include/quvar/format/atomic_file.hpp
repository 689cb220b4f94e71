#pragma once
// The one way output files are written: into a temporary file this process created itself,
// then moved over the target in one step. A reader, a full disk or a kill never sees or leaves
// a partly written target, and a temporary is never a file someone else made.
//
// Where the file system allows it the temporary has no name at all (O_TMPFILE) until the moment
// before the rename: a killed process leaves nothing behind. Elsewhere it gets a fresh,
// unguessable name next to the target ("{name}.{16 hex}.tmp"), created with O_EXCL|O_NOFOLLOW and
// removed on every failure path. (Where an unnamed file cannot be linked, it is copied into
// such a named one at commit.) Messages always
// name the conventional sibling ("{target}.tmp" unless the caller gives another), which is
// what users know, whichever kind of temporary is used.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/format/files.hpp"

namespace quvar::format {

struct AtomicFileOptions {
  // Exact permission bits, set on the descriptor before the first byte; none: 0666 less the
  // umask.
  std::optional<mode_t> mode;
  // Flush the data to disk before the file takes the target's name, and the directory entry
  // after. For secrets and plaintexts: a crash must not leave an empty file in their place.
  bool sync = false;
  // The temporary named in messages; empty: "{target}.tmp".
  std::filesystem::path temp;
  // First words of a failure to create, write or flush the temporary.
  std::string temp_label = "failed to write temp file";
  // The whole message of a failed final rename; none: "failed to rename {temp} -> {target}".
  std::optional<std::string> rename_error;
};

// Streams one output file. Move-only; destroying it before commit() discards everything
// written (the target is untouched). Typical use:
//   QUVAR_TRY(auto out, AtomicFile::create(path, {.mode = kOwnerOnly, .sync = true}));
//   while (...) QUVAR_CHECK(out.write(chunk));
//   QUVAR_CHECK(out.commit());
// Errors: "{temp_label} {temp}" for creating, writing or flushing, the cause a CryptoError
// (Io) holding the OS error; "failed to rename {temp} -> {target}" (or `rename_error`) for the
// final step, the cause the IoError itself. After any error the
// object is discarded: further write()/commit() calls fail and nothing is left on disk.
class AtomicFile {
 public:
  using Options = AtomicFileOptions;

  // Creates the temporary in the target's directory (nothing at the target is touched or
  // followed yet).
  static Result<AtomicFile, FileWriteError> create(const std::filesystem::path& target,
                                                   Options options = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends all of `bytes` (any size; call as often as needed).
  Result<void, FileWriteError> write(ByteView bytes);
  // Flushes when asked, then gives the file the target's name, replacing whatever is there:
  // a symbolic link at the target is replaced itself, never followed.
  Result<void, FileWriteError> commit();
  // Drops the temporary now (also what the destructor does). Idempotent.
  void discard() noexcept;

  const std::filesystem::path& target() const { return target_; }
  // The temporary as named in messages.
  const std::filesystem::path& temp() const { return options_.temp; }
  std::uint64_t bytes_written() const { return written_; }

 private:
  friend class AtomicBundle;
  AtomicFile(std::filesystem::path target, Options options);

  // The steps of commit(): flush when asked; give an unnamed temporary a private name (and
  // close it); rename.
  Result<void, FileWriteError> flush();
  Result<void, FileWriteError> name();
  // The rename itself (after stage()).
  Result<void, FileWriteError> publish();
  FileWriteError temp_error(IoError cause) const;

  std::filesystem::path target_;
  Options options_;
  int fd_ = -1;
  // The name we created (named temporary, or the name an unnamed one was linked to); empty
  // while nothing of ours has a name.
  std::filesystem::path created_;
  bool unnamed_ = false;
  bool failed_ = false;
  std::uint64_t written_ = 0;
};

// Several files replaced as one: every temporary is written and flushed before the first
// rename, so a failure up to then leaves all old files untouched. The renames run in the order
// the files were added; a kill between two of them cannot be undone, so the caller orders them
// so that the state in between is the sound one.
class AtomicBundle {
 public:
  // Writes `bytes` into a new temporary for `target` (see AtomicFile::create for errors).
  Result<void, FileWriteError> add(const std::filesystem::path& target, ByteView bytes,
                                   AtomicFileOptions options = {});
  // Adds a temporary written through AtomicFile (not yet committed).
  void add(AtomicFile file);
  // Flushes and names every temporary, then renames them in order, then flushes the
  // directories. On a failure before the first rename nothing is replaced and every temporary
  // is removed.
  Result<void, FileWriteError> commit();

 private:
  std::vector<AtomicFile> files_;
};

// Whole-buffer form: create, write, commit.
Result<void, FileWriteError> write_atomically(const std::filesystem::path& target, ByteView bytes,
                                              AtomicFileOptions options = {});

}  // namespace quvar::format
