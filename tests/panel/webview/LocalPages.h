/*
 * Answers a web view from a background thread while the test thread asks what was fetched. The
 * constructor binds, listens and starts the thread, whose loop takes one connection at a time,
 * notes its target in a list under a mutex, wakes waiters and then replies. Tests copy that list
 * or wait on a condition variable for a target to appear. The destructor wakes the loop through an
 * eventfd and joins it before closing the descriptors.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for the web-view tests: serves fixed pages by path (404 otherwise),
// one request per connection, and records every requested path (with its query) so a test can see
// what was loaded.

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelto::test
{

class LocalPages
{
public:
    static constexpr std::size_t kMaxRequestBytes = 1 << 20; // page addresses may be long
    explicit LocalPages (std::map<std::string, std::string> pages) : pages_ (std::move (pages))
    {
        listener_ = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the kernel pick a free port, which getsockname reads back. If a step fails,
        // port_ stays 0 and no thread starts.
        if (::bind (listener_, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0 || ::listen (listener_, 16) != 0
            || ::getsockname (listener_, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        port_ = ntohs (address.sin_port);
        stop_ = ::eventfd (0, EFD_CLOEXEC);
        thread_ = std::thread ([this] { run(); });
    }

    ~LocalPages()
    {
        if (thread_.joinable())
        {
            // An eventfd takes its count as eight bytes, hence the 64-bit type.
            const std::uint64_t one = 1;
            (void) ! ::write (stop_, &one, sizeof one);
            thread_.join();
        }
        ::close (listener_);
        if (stop_ >= 0)
            ::close (stop_);
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string (port_); }

    std::vector<std::string> requested() const
    {
        std::lock_guard<std::mutex> lock (mutex_);
        return requested_;
    }

    // Waits until PATH (with its query) was requested; false after timeoutMs.
    bool waitFor (const std::string& path, int timeoutMs = 15000) const
    {
        std::unique_lock<std::mutex> lock (mutex_);
        // The whole target must match: "/index.html" does not find "/index.html?token=a". A
        // timeout of 0 checks once without blocking, so a caller can pump messages between tries.
        return changed_.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] {
            for (const auto& p : requested_)
                if (p == path)
                    return true;
            return false;
        });
    }

private:
    void run()
    {
        for (;;)
        {
            pollfd fds[2] = { { listener_, POLLIN, 0 }, { stop_, POLLIN, 0 } };
            if (::poll (fds, 2, -1) < 0)
                continue;
            // Tested before the listener, so stopping wins over connections still queued.
            if (fds[1].revents != 0)
                return;
            const int client = ::accept4 (listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
            {
                answer (client);
                ::close (client);
            }
        }
    }

    void answer (int client)
    {
        std::string request;
        char buffer[2048];
        while (request.find ("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes)
        {
            // The two seconds apply to each wait for more bytes, not to the whole request.
            pollfd p { client, POLLIN, 0 };
            if (::poll (&p, 1, 2000) != 1)
                return;
            const auto n = ::read (client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append (buffer, std::size_t (n));
        }
        const auto start = request.find (' ');
        // Without a first space, start + 1 wraps to 0 and this search fails too, so the check
        // below catches both.
        const auto end = request.find (' ', start + 1);
        if (start == std::string::npos || end == std::string::npos)
            return;
        // "GET /a?x=1 HTTP/1.1" gives "/a?x=1".
        const auto target = request.substr (start + 1, end - start - 1);
        {
            // Noted before the reply and for unknown paths too, so a waiter may wake before the
            // page has arrived.
            std::lock_guard<std::mutex> lock (mutex_);
            requested_.push_back (target);
        }
        changed_.notify_all();

        // pages_ is not changed once the thread runs, so it needs no lock. Without a query, find
        // gives npos and substr keeps the whole target.
        const auto page = pages_.find (target.substr (0, target.find ('?')));
        const bool found = page != pages_.end();
        const std::string body = found ? page->second : "not found";
        const std::string response = std::string (found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                                     + "Content-Type: text/html\r\nCache-Control: no-store\r\nConnection: close\r\n"
                                     + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
        std::size_t done = 0;
        while (done < response.size())
        {
            // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that would
            // end the test program. A send may take only part, hence the loop.
            const auto n = ::send (client, response.data() + done, response.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += std::size_t (n);
        }
    }

    std::map<std::string, std::string> pages_;
    int listener_ = -1;
    int stop_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requested_;
};

} // namespace zelto::test
