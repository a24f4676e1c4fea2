/*
 * Reaches the desktop by running its helper programs as children and by reading and writing its
 * plain text files. Opening a target starts one child and leaves the wait to a detached thread,
 * while the folder dialog and its fallback run entirely on such a thread and report through a
 * callback. Text for a desktop entry passes a string escape; Exec values are first quoted argument
 * by argument, and that order must stay, since a reader undoes the string escape before it splits
 * the arguments.
 */
#include "host/shell.h"

#include "host/file.h"
#include "host/process.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace host {

namespace {

std::filesystem::path home_folder() {
    // An empty HOME counts as unset: joining ".config" to it would give a path relative to the
    // working folder.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// Waits for a child on a detached thread, so it is reaped without holding up the caller.
void reap_in_background(Child child) {
    try {
        std::thread([c = std::move(child)]() mutable { c.wait_for(-1); }).detach();
    } catch (const std::system_error&) {
        // No thread to wait on: the child is reaped if it has ended by the time it is dropped.
    }
}

// Runs one picker program to its end: its output is the chosen folder.
bool run_picker(const std::filesystem::path& program, const std::vector<std::string>& args,
                PickResult& result) {
    ProcessResult run = run_process(program, args);
    // False means only that the program did not start, so the caller may try another one. A dialog
    // that ran and was closed returns true, and the user is not asked a second time.
    if (run.spawn_error != 0)
        return false;
    std::string& output = run.output;
    // Only one line feed is dropped, the one printed after the path, so a folder whose own name
    // ends in a line feed keeps it.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (run.exit_code == 0 && !output.empty()) {
        result.outcome = PickOutcome::folder;
        result.folder = output;
    } else {
        result.outcome = PickOutcome::cancelled;
    }
    return true;
}

// A value of type string in a desktop entry: backslash and control characters escaped.
std::string escape_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ' && i == 0)
            out += "\\s"; // a leading blank would be taken for spacing around '='
        else
            out += c;
    }
    return out;
}

// One argument of an Exec value before the string escape: quoted when it holds a reserved character,
// with '%' doubled since it starts field codes.
std::string quote_exec_argument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument must be quoted too, or it would vanish between the blanks that separate
    // its neighbours.
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : argument) {
        // These four stay special inside double quotes and need a backslash; for the other
        // reserved characters the quotes are enough. So 5$ becomes "5\$", while 100% stays
        // unquoted and becomes 100%%.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
        if (c == '%')
            out += '%';
    }
    if (quote)
        out += '"';
    return out;
}

} // namespace

bool open_in_desktop(const std::string& target) {
    const std::filesystem::path program = find_program("xdg-open");
    if (program.empty())
        return false;
    // xdg-open takes a word that starts with '-' for an option and has no "--".
    const std::string word = !target.empty() && target[0] == '-' ? "./" + target : target;
    ChildOptions options;
    options.output = ChildOutput::discard;
    Child child = Child::start(program, {word}, options);
    if (!child.started())
        return false;
    reap_in_background(std::move(child));
    return true;
}

void pick_folder(const std::string& title, std::function<void(const PickResult&)> done) {
    // The title is captured by value because the thread can outlive this call.
    auto pick = [title](const std::function<void(const PickResult&)>& report) {
        PickResult result;
        // This outcome stands unless a picker starts and overwrites it, so it is what gets
        // reported when neither program can run.
        result.outcome = PickOutcome::no_picker;
        const std::filesystem::path zenity = find_program("zenity");
        const std::filesystem::path kdialog = find_program("kdialog");
        if (zenity.empty() ||
            !run_picker(zenity, {"--file-selection", "--directory", "--title=" + title}, result)) {
            if (!kdialog.empty())
                run_picker(kdialog, {"--title", title, "--getexistingdirectory"}, result);
        }
        report(result);
    };
    // Shared, not moved into the thread's lambda, so that the callback still exists for the
    // handler below when creating the thread throws.
    auto shared_done = std::make_shared<std::function<void(const PickResult&)>>(std::move(done));
    try {
        std::thread([pick, shared_done] { pick(*shared_done); }).detach();
    } catch (const std::system_error&) {
        // Here the callback runs on the caller's own thread, before pick_folder returns; a caller
        // must not hold a lock that the callback takes.
        PickResult none;
        none.outcome = PickOutcome::no_picker;
        (*shared_done)(none);
    }
}

std::filesystem::path desktop_folder() {
    const std::filesystem::path home = home_folder();
    std::filesystem::path config = home / ".config";
    // A relative XDG_CONFIG_HOME is ignored and ~/.config stays in use.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    // When the file cannot be opened, the first getline fails and the default at the end is
    // returned.
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    while (std::getline(dirs, line)) {
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (!rest.starts_with(key))
            continue;
        rest.remove_prefix(key.size());
        if (rest.empty() || rest.front() != '"')
            continue;
        std::string value;
        // Starts after the opening quote and stops at the next unescaped one; a backslash is
        // dropped and the character after it kept, so "/a\"b" gives /a"b.
        for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size())
                ++i;
            value += rest[i];
        }
        if (value == "$HOME")
            return home;
        // Only a leading $HOME is expanded. The six characters of "$HOME/" are cut so that the
        // rest is relative: joining an absolute path would replace the home folder.
        if (value.starts_with("$HOME/"))
            return home / value.substr(6);
        // Any other value, such as a relative one, is passed over and the search goes on with the
        // next line.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home / "Desktop";
}

std::string desktop_exec_value(const std::vector<std::string>& exec) {
    std::string value;
    for (const std::string& argument : exec) {
        if (!value.empty())
            value += ' ';
        value += quote_exec_argument(argument);
    }
    // The backslashes added by quoting are escaped again here: the argument a\b is first "a\\b"
    // and ends as "a\\\\b".
    return escape_value(value);
}

int write_desktop_entry(const std::filesystem::path& file, const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escape_value(entry.name) + "\n";
    if (!entry.comment.empty())
        text += "Comment=" + escape_value(entry.comment) + "\n";
    text += "Exec=" + desktop_exec_value(entry.exec) + "\n";
    if (!entry.working_folder.empty())
        text += "Path=" + escape_value(entry.working_folder.string()) + "\n";
    if (!entry.icon.empty())
        text += "Icon=" + escape_value(entry.icon.string()) + "\n";
    text += "Terminal=false\nCategories=Game;\n";
    const WriteResult written =
        write_atomically(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // The mode is set only once the file is in place. If that step fails, the entry stays written
    // and the error is still returned.
    if (written.error)
        return written.error;
    return ::chmod(file.c_str(), 0755) == 0 ? 0 : errno;
}

} // namespace host
