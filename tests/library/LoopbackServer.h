#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: it answers each request from a reply chosen by
// the request's path, keeps a record of the requests, and can leave a request hanging unanswered.
// It serves on its own thread; everything here may be called from the test's thread.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelto::test
{

class LoopbackServer
{
public:
    struct Reply
    {
        Reply (int status_ = 200, std::string body_ = {}, std::string location_ = {}, bool hang_ = false)
            : status (status_), body (std::move (body_)), location (std::move (location_)), hang (hang_)
        {
        }

        int status = 200;
        std::string body;
        std::string location; // sent as Location when not empty
        bool hang = false;    // read the request, then never answer
    };

    struct Request
    {
        std::string path;
        std::string head; // request line and headers as received
    };

    LoopbackServer();
    ~LoopbackServer();

    LoopbackServer (const LoopbackServer&) = delete;
    LoopbackServer& operator= (const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url (const std::string& path) const;

    // Replies for a path; a path without one gets 404.
    void serve (const std::string& path, Reply reply);

    std::vector<Request> requests() const;
    size_t requestCount() const;

    // A port on 127.0.0.1 where nothing listens, and nothing will while this process runs.
    static int closedPort();

private:
    void loop();
    void answer (int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<Request> requests_;
    std::vector<int> hanging_;
    std::thread thread_;
};

} // namespace zelto::test
