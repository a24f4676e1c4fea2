#include "host/instance.h"

#include "host/file.h"
#include "host/sdl.h"
#include "host/window.h"

#include <SDL.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace host {

namespace {

constexpr std::string_view show_request = "show\n";
constexpr std::string_view exit_reply = "exit\n";
constexpr int reply_wait_ms = 2000;

// The socket beside the lock; when that path does not fit a socket address, a name in the abstract
// namespace made from the user and the lock's path, so each lock has its own.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    std::filesystem::path path; // empty for an abstract name
};

SocketAddress socket_address(const std::filesystem::path& lock) {
    SocketAddress a;
    a.address.sun_family = AF_UNIX;
    std::filesystem::path path = lock;
    path.replace_extension(".socket");
    const std::string text = path.string();
    if (text.size() < sizeof a.address.sun_path) {
        std::memcpy(a.address.sun_path, text.c_str(), text.size() + 1);
        a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
        a.path = path;
        return a;
    }
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a of the lock's path
    for (unsigned char c : lock.string())
        hash = (hash ^ c) * 0x100000001b3ull;
    char name[80];
    const int n = std::snprintf(name, sizeof name, "Vantrelle2PC.Launcher-%u-%016llx",
                                static_cast<unsigned>(::getuid()), static_cast<unsigned long long>(hash));
    std::memcpy(a.address.sun_path + 1, name, static_cast<std::size_t>(n));
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

// Asks the holder to show itself; it answers once it has. A holder that is still starting its
// listener is given a moment.
void ask_to_show(const SocketAddress& a) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
            ::send(fd, show_request.data(), show_request.size(), MSG_NOSIGNAL);
            char reply[16];
            if (wait_readable(fd, reply_wait_ms))
                (void)::recv(fd, reply, sizeof reply, 0);
            ::close(fd);
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

struct SingleInstance::Held {
    std::filesystem::path lock_path;
    int lock_fd = -1;
    int listen_fd = -1;
    int stop_fd = -1;
    SocketAddress address;
    int show_event_code = 0;
    std::thread listener;

    void serve(int connection) {
        std::string request;
        char buffer[64];
        while (request.size() < show_request.size() && wait_readable(connection, 1000)) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        if (request == show_request) {
            post_user_event(show_event_code);
            ::send(connection, exit_reply.data(), exit_reply.size(), MSG_NOSIGNAL);
        }
        ::close(connection);
    }

    void listen_loop() {
        for (;;) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            const int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                serve(connection);
        }
    }

    ~Held() {
        if (listener.joinable()) {
            const std::uint64_t one = 1;
            (void)::write(stop_fd, &one, sizeof one);
            listener.join();
        }
        if (listen_fd >= 0) {
            ::close(listen_fd);
            if (!address.path.empty())
                ::unlink(address.path.c_str());
        }
        if (stop_fd >= 0)
            ::close(stop_fd);
        if (lock_fd >= 0)
            ::close(lock_fd);
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Held> held) : held_(std::move(held)) {}

SingleInstance::~SingleInstance() = default;

const std::filesystem::path& SingleInstance::lock_path() const {
    return held_->lock_path;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& fallback_folder,
                                                        int show_event_code, Outcome& outcome, int* error) {
    outcome = Outcome::failed;
    std::filesystem::path folder = fallback_folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folder = runtime;
    else
        create_folders(folder);
    auto held = std::make_unique<Held>();
    held->lock_path = folder / lock_name;
    held->show_event_code = show_event_code;
    // Close-on-exec: a child holding the lock would keep a later start from running.
    do {
        held->lock_fd = ::open(held->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (held->lock_fd < 0 && errno == EINTR);
    if (held->lock_fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    held->address = socket_address(held->lock_path);
    int r;
    while ((r = ::flock(held->lock_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        if (errno != EWOULDBLOCK) {
            if (error)
                *error = errno;
            return nullptr;
        }
        ask_to_show(held->address);
        outcome = Outcome::other_running;
        return nullptr;
    }
    outcome = Outcome::first;
    // The event queue runs from now on, so a "show" that comes before the window is not lost.
    start_sdl(SDL_INIT_EVENTS, nullptr);
    held->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    held->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (held->listen_fd >= 0 && held->stop_fd >= 0) {
        // Only the lock's holder binds, so a socket still there was left by a holder that was killed.
        if (!held->address.path.empty())
            ::unlink(held->address.path.c_str());
        if (::bind(held->listen_fd, reinterpret_cast<const sockaddr*>(&held->address.address),
                   held->address.length) == 0 &&
            ::listen(held->listen_fd, 8) == 0) {
            Held* h = held.get();
            try {
                held->listener = std::thread([h] { h->listen_loop(); });
            } catch (const std::system_error&) {
                // Without a listener a later start still ends; it just cannot raise this window.
            }
        }
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(held)));
}

} // namespace host
