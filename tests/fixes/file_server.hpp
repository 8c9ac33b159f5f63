#pragma once
// A small file server on 127.0.0.1 for update downloads: it answers range requests, can drop
// a connection part-way through a body, and notes what it was asked.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tapfold::test {

class FileServer {
public:
    FileServer();
    ~FileServer();

    struct File {
        std::string body;
        int status = 200;                // 404 and the like: answered with that status, no body
        bool honour_range = true;
        // The next full answer stops after this many bytes of its body (0: right after its headers).
        std::optional<std::size_t> drop_after;
        std::string location;             // with a 3xx status: where it sends the client
    };
    void put(const std::string& path, File file);
    std::string url(const std::string& path) const;
    // The Range header of each request for the path ("" when none), in order.
    std::vector<std::string> ranges(const std::string& path);

private:
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, File> files_;
    std::map<std::string, std::vector<std::string>> ranges_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tapfold::test
