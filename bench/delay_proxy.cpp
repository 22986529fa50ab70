// TCP forwarder that holds every chunk for a fixed time in each direction,
// so that a loopback connection behaves like one across a network with that
// latency. It delays, it does not throttle: it reads as fast as data
// arrives, stamps each chunk with its arrival time and writes it once the
// delay has passed, in arrival order. Used by share_bench.sh between
// sshfs and sshd (the kernel here has no netem).
//
//   delay_proxy --target HOST:PORT [--listen HOST:PORT] [--delay-us N]
//               [--port-file FILE]
//   delay_proxy --free-port     prints a free port on 127.0.0.1 and ends
//
// --listen defaults to 127.0.0.1:0 (a free port); the port taken is written
// to --port-file once the proxy accepts connections. --delay-us (default
// 500) is the delay per direction. Runs until killed.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes a direction may hold before reading pauses: far more than a
// loopback link carries within one delay, so it never limits throughput,
// but a stuck receiver cannot make the proxy grow without end.
constexpr std::size_t kMaxQueued = 64u << 20;
constexpr std::size_t kChunk = 256u << 10;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "delay_proxy: %s\n", what.c_str());
    std::exit(2);
}

bool splitHostPort(const std::string& s, sockaddr_in& addr)
{
    const auto colon = s.rfind(':');
    if (colon == std::string::npos)
        return false;
    addr = {};
    addr.sin_family = AF_INET;
    const std::string host = s.substr(0, colon);
    char* end = nullptr;
    const long port = std::strtol(s.c_str() + colon + 1, &end, 10);
    if (*end || port < 0 || port > 65535)
        return false;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr) != 1)
        return false;
    return true;
}

void noDelay(int fd)
{
    // Small requests (sftp's stat, open, close) must leave at once; Nagle
    // would add its own wait on top of the one we want.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct Chunk {
    Clock::time_point due;
    std::vector<char> data; // empty: the sender closed its side
};

// One direction of a connection. Chunks wait in arrival order; the front
// one goes out when it is due.
struct Direction {
    Direction(int f, int t) : from(f), to(t) {}
    int from, to;
    std::deque<Chunk> queue;
    std::size_t queued = 0;   // bytes waiting
    std::size_t sent = 0;     // bytes of the front chunk already written
    bool readEnded = false;   // the sender closed, or reading failed
    bool finished = false;    // the close was passed on
    bool blocked = false;     // the receiver takes no more for now
};

timespec toTimespec(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Writes every chunk that is due. False: the receiver is gone.
bool flush(Direction& d, Clock::time_point now)
{
    d.blocked = false;
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk& c = d.queue.front();
        if (c.data.empty()) {
            shutdown(d.to, SHUT_WR);
            d.queue.pop_front();
            d.finished = true;
            continue;
        }
        const ssize_t w = send(d.to, c.data.data() + d.sent, c.data.size() - d.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            d.blocked = true;
            return true;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        d.sent += static_cast<std::size_t>(w);
        if (d.sent == c.data.size()) {
            d.queued -= c.data.size();
            d.sent = 0;
            d.queue.pop_front();
        }
    }
    return true;
}

void receive(Direction& d, std::chrono::microseconds delay)
{
    // One buffer for all reads; the queue holds exact copies, so small
    // packets do not each keep a large block.
    static thread_local std::vector<char> buf(kChunk);
    const ssize_t n = recv(d.from, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    const auto due = Clock::now() + delay;
    if (n <= 0) {
        d.readEnded = true;
        d.queue.push_back({due, {}});
        return;
    }
    d.queued += static_cast<std::size_t>(n);
    d.queue.push_back({due, std::vector<char>(buf.begin(), buf.begin() + n)});
}

// Both directions of one connection in one thread: a chunk costs one
// wake-up when it arrives and one when it is due, and nothing is handed
// between threads (each hand-off costs tens of microseconds on a small
// virtual machine, which would add to the delay asked for).
void serve(int client, sockaddr_in target, std::chrono::microseconds delay)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        std::fprintf(stderr, "delay_proxy: cannot connect to target: %s\n", std::strerror(errno));
        if (server >= 0)
            close(server);
        close(client);
        return;
    }
    noDelay(client);
    noDelay(server);
    Direction dirs[2] = {Direction(client, server), Direction(server, client)};
    for (;;) {
        const auto now = Clock::now();
        bool ok = true;
        for (Direction& d : dirs)
            ok = ok && flush(d, now);
        if (!ok || (dirs[0].finished && dirs[1].finished))
            break;

        pollfd fds[4];
        Direction* owner[4];
        nfds_t n = 0;
        std::optional<Clock::time_point> next;
        for (Direction& d : dirs) {
            if (!d.readEnded && d.queued < kMaxQueued) {
                fds[n] = {d.from, POLLIN, 0};
                owner[n++] = &d;
            }
            if (d.blocked) {
                fds[n] = {d.to, POLLOUT, 0};
                owner[n++] = &d;
            } else if (!d.queue.empty() && (!next || d.queue.front().due < *next)) {
                next = d.queue.front().due;
            }
        }
        timespec ts{};
        if (next && *next > now)
            ts = toTimespec(*next - now);
        const int r = ppoll(fds, n, next ? &ts : nullptr, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        for (nfds_t i = 0; r > 0 && i < n; ++i)
            if (fds[i].revents && fds[i].events == POLLIN)
                receive(*owner[i], delay);
    }
    close(server);
    close(client);
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        die(std::string("no free port: ") + std::strerror(errno));
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    std::string listenAt = "127.0.0.1:0", targetAt, portFile;
    long delayUs = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--free-port") {
            std::printf("%d\n", freePort());
            return 0;
        } else if (a == "--listen") {
            listenAt = value();
        } else if (a == "--target") {
            targetAt = value();
        } else if (a == "--delay-us") {
            delayUs = std::strtol(value().c_str(), nullptr, 10);
        } else if (a == "--port-file") {
            portFile = value();
        } else {
            die("unknown argument " + a);
        }
    }
    sockaddr_in listenAddr{}, target{};
    if (targetAt.empty() || !splitHostPort(targetAt, target))
        die("--target HOST:PORT is needed (IPv4 address)");
    if (!splitHostPort(listenAt, listenAddr))
        die("bad --listen " + listenAt);
    if (delayUs < 0)
        die("--delay-us must not be negative");

    // The default timer slack (50 us) is a tenth of the delay we add.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::signal(SIGPIPE, SIG_IGN);

    const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&listenAddr), sizeof listenAddr) != 0 ||
        listen(ls, 16) != 0)
        die("cannot listen on " + listenAt + ": " + std::strerror(errno));
    socklen_t len = sizeof listenAddr;
    getsockname(ls, reinterpret_cast<sockaddr*>(&listenAddr), &len);
    if (!portFile.empty()) {
        // Written under another name and renamed, so that a reader never
        // sees half a number.
        const std::string tmp = portFile + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f)
            die("cannot write " + tmp);
        std::fprintf(f, "%d\n", ntohs(listenAddr.sin_port));
        std::fclose(f);
        if (std::rename(tmp.c_str(), portFile.c_str()) != 0)
            die("cannot write " + portFile);
    }

    const std::chrono::microseconds delay(delayUs);
    for (;;) {
        const int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            die(std::string("accept: ") + std::strerror(errno));
        }
        std::thread(serve, c, target, delay).detach();
    }
}
