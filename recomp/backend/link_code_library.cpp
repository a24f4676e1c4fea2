/*
 * Turns object files held in memory into one shared library on disk. The objects go to numbered
 * files in a scratch folder, LLD runs in this process over those names, and its output is flushed
 * and then renamed over the target. Working names derive from the resolved target, so the rename
 * stays within one folder. Failures throw, and a local guard's destructor does the tidying on
 * every way out.
 */
#include "recomp/backend/link_code_library.h"

#include "common/error.h"
#include "common/files.h"
#include "host/file.h"

#include <lld/Common/Driver.h>
#include <llvm/Support/raw_ostream.h>

#include <cerrno>
#include <string>

// Declares the lld::elf::link entry point; the macro opens namespace lld itself, so it has to
// stand at global scope.
LLD_HAS_DRIVER(elf)

namespace qor {

namespace fs = std::filesystem;

namespace {

void write_object(const fs::path& path, const ObjectFile& bytes) {
    int fd = -1;
    if (host::create_for_write(path, fd))
        fail("cannot write '{}'", path_to_utf8(path));
    std::size_t done = 0;
    int error = 0;
    // A write may take fewer bytes than asked, so each round continues from done. Zero bytes
    // without an error counts as EIO, because retrying could loop forever.
    while (done < bytes.size() && error == 0) {
        host::IoResult r = host::write_some(fd, bytes.data() + done, std::min(bytes.size() - done, io_chunk));
        error = r.error ? r.error : (r.bytes == 0 ? EIO : 0);
        done += r.bytes;
    }
    // The close comes first in the condition, so the descriptor is released even after a failed
    // write, and an error that only shows at close still fails.
    if (host::close_file(fd) || error)
        fail("cannot write '{}'", path_to_utf8(path));
}

// LLD does not flush its output to disk; the library is only moved into place once it is there.
void sync_written_file(const fs::path& path) {
    int fd = -1;
    int error = host::open_for_read(path, fd);
    if (error == 0) {
        error = host::sync_file(fd);
        // Closes whether or not the sync worked; the sync error is the one reported when both
        // fail.
        int closed = host::close_file(fd);
        error = error ? error : closed;
    }
    if (error)
        fail("write error in '{}': {}", path_to_utf8(path), os_error_text(error));
}

} // namespace

fs::path library_target(const fs::path& output) {
    // Every path is absolute: a relative one could start with "@" or "-" and read as an option. A link
    // named as the output is followed, so the file it leads to is replaced and the link stays.
    fs::path library = long_path(output);
    if (int e = host::resolve_write_target(library)) {
        if (e == host::not_regular_file)
            fail("'{}' is not a regular file", path_to_utf8(output));
        fail("cannot create '{}': {}", path_to_utf8(output), os_error_text(e));
    }
    return library;
}

fs::path objects_folder(const fs::path& output) {
    return output.parent_path() / "qorcode-objects";
}

void link_code_library(const std::vector<ObjectFile>& objects, const fs::path& output,
                       const std::function<void(const fs::path& partial)>& before_move) {
    const fs::path library = library_target(output);
    // Built from the resolved path: if /a/q.so links to /b/real.so, the objects go to
    // /b/qorcode-objects and the partial is /b/real.so.partial.
    const fs::path folder = objects_folder(library);
    fs::path partial = library;
    partial += ".partial";
    // Whatever stops the link, nothing of it stays behind; the old library is untouched.
    struct Cleanup {
        const fs::path& folder;
        const fs::path& partial;
        bool done = false;
        ~Cleanup() {
            std::error_code ignored;
            // The error_code overloads keep the destructor from throwing, which would end the
            // process while another exception unwinds.
            fs::remove_all(folder, ignored);
            if (!done)
                fs::remove(partial, ignored);
        }
    } cleanup{folder, partial};
    if (int e = host::create_folders(folder))
        fail("cannot create folder '{}': {}", path_to_utf8(folder), os_error_text(e));

    // As a shared library may normally keep undefined symbols, "-z defs" is what makes one an
    // error. "-z text" refuses relocations in read-only sections, and "--icf=none" keeps identical
    // functions at separate addresses.
    std::vector<std::string> words = {"ld.lld",
                                      "-shared",
                                      "-m",
                                      "elf_x86_64",
                                      "-z",
                                      "defs",
                                      "-z",
                                      "text",
                                      "-z",
                                      "noexecstack",
                                      "--eh-frame-hdr",
                                      "--gc-sections",
                                      "--icf=none",
                                      "--build-id=none",
                                      "-o",
                                      path_to_utf8(partial)};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const fs::path path = folder / fmt::format("part{}.o", i);
        write_object(path, objects[i]);
        words.push_back(path_to_utf8(path));
    }
    // These pointers lead into the strings of words, so they are taken only after the last
    // push_back, which could move the strings.
    std::vector<const char*> args;
    for (const std::string& word : words)
        args.push_back(word.c_str());

    std::string out_text;
    std::string err_text;
    llvm::raw_string_ostream out(out_text);
    llvm::raw_string_ostream err(err_text);
    const lld::Result result = lld::lldMain(args, out, err, {{lld::Gnu, &lld::elf::link}});
    if (result.retCode != 0) {
        std::string text = err_text + out_text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back(); // the error line itself ends the message
        fail("linking the translated code failed: {}", text);
    }

    sync_written_file(partial);
    // The callback sees the finished, flushed file; if it throws, the rename is never reached.
    if (before_move)
        before_move(partial);
    if (int e = host::rename_path(partial, library))
        fail("cannot move '{}' into place as '{}': {}", path_to_utf8(partial), path_to_utf8(library),
             os_error_text(e));
    cleanup.done = true;
    // The rename is a change to the folder, so flushing the file alone would not make it durable.
    host::sync_folder(library.parent_path());
}

} // namespace qor
