/*
 * Writes one JSON line about a fatal signal to the crash file, then passes the signal on.
 * install_fatal_signal_reports fills g_setup before it registers on_fatal_signal, so the handler
 * finds its path, version and module map ready. There build_report composes the text in fixed
 * buffers and append_line writes it out. g_reported links the handler with the terminate hook, so
 * an abort after a written report adds no second one. Each thread calls
 * use_crash_stack_on_this_thread for itself. throw_place reads the same module map, so it can name
 * a place only after the install.
 */
#include "fatal_signals.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

namespace zelwyn {
namespace {

// A signal's position here is also its position in Setup::previous, so both are walked with the
// same index.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Checked before a report is added, so the file can end up longer than this by one report.
constexpr std::size_t kMaxFileBytes = 65'536;
constexpr std::size_t kMessageLimit = 300;
constexpr std::size_t kAltStackBytes = 64 * 1024;

struct Module {
    // The bias is the module's load address; an address minus the bias is the offset that stays
    // the same from run to run.
    std::uintptr_t start = 0, end = 0, bias = 0;
    char name[48] = {};
};

// Everything the handler reads, filled before any handler runs.
struct Setup {
    char path[4096] = {};
    char version[64] = {};
    // Modules beyond these 96 are not noted, and addresses in them are printed bare.
    Module modules[96];
    int module_count = 0;
    struct sigaction previous[std::size(kSignals)] = {};
};

Setup g_setup;
std::mutex g_install_mutex;
bool g_installed = false;
std::atomic<bool> g_reported{false};

// The calling thread's lowest stack address, to tell an overflow from another bad access.
thread_local __attribute__((tls_model("initial-exec"))) std::uintptr_t t_stack_low = 0;

// The thread's alternate stack; switched off and unmapped when the thread ends.
struct AltStack {
    void* memory = nullptr;
    std::size_t size = 0;
    // The kernel must forget the stack before its memory goes, or a later signal on this thread
    // would be delivered onto unmapped memory.
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, size);
    }
};
thread_local AltStack t_alt_stack;

// A line built in place, cut at its capacity; no allocation.
struct Line {
    char buf[1536];
    std::size_t n = 0;
    void add(char c) {
        // What doesn't fit is dropped silently, so n never passes the buffer's end.
        if (n < sizeof buf) buf[n++] = c;
    }
    void add(const char* s) {
        while (*s) add(*s++);
    }
    // The digits come out last first and are then turned round; zeros fill up to the width, so 7
    // with width 2 gives "07". A 64-bit number has at most 20 digits, which fit in tmp.
    void digits(std::uint64_t v, int width) {
        char tmp[24];
        int k = 0;
        do {
            tmp[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (k < width) tmp[k++] = '0';
        while (k) add(tmp[--k]);
    }
    void hex(std::uintptr_t v) {
        static constexpr char d[] = "0123456789abcdef";
        char tmp[20];
        int k = 0;
        do {
            tmp[k++] = d[v & 15];
            v >>= 4;
        } while (v);
        add("0x");
        while (k) add(tmp[--k]);
    }
    // A JSON string's content: quotes, backslashes and control characters escaped.
    void json_text(const char* s) {
        for (; *s; ++s) {
            // Unsigned, so that bytes from 0x80 up don't turn negative and get escaped as control
            // characters.
            const auto c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                add('\\');
                add(static_cast<char>(c));
            } else if (c < 0x20) {
                add("\\u00");
                add("0123456789abcdef"[c >> 4]);
                add("0123456789abcdef"[c & 15]);
            } else {
                add(static_cast<char>(c));
            }
        }
    }
};

const Module* module_of(std::uintptr_t address) {
    for (int i = 0; i < g_setup.module_count; ++i)
        if (address >= g_setup.modules[i].start && address < g_setup.modules[i].end) return &g_setup.modules[i];
    return nullptr;
}

// "tapfold+0x4f2a1c" (the offset addr2line takes), or the bare address outside known code.
void add_place(Line& line, std::uintptr_t address) {
    if (const auto* m = module_of(address)) {
        line.add(m->name);
        line.add('+');
        line.hex(address - m->bias);
    } else {
        line.hex(address);
    }
}

// UTC as "2026-12-14T21:07:03.25+00:00": civil date from days (no locale, no lock).
void add_time(Line& line) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t secs = ts.tv_sec;
    std::int64_t days = secs / 86'400;
    std::int64_t rest = secs % 86'400;
    // Division cuts towards zero, so a time before 1970 leaves a negative rest; one day is
    // borrowed to bring it into 0 to 86'399.
    if (rest < 0) rest += 86'400, --days;
    // Counts the days from 1 March of year 0, so that a leap day is the last day of its year. For
    // 14 December 2026, days is 20'801 and z 740'269; that gives era 5, doe 9784, yoe 26, doy 288
    // and mp 9, hence day 14, month 12 and year 26 + 5 * 400 = 2026.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more.
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    line.digits(static_cast<std::uint64_t>(year), 4);
    line.add('-');
    line.digits(static_cast<std::uint64_t>(month), 2);
    line.add('-');
    line.digits(static_cast<std::uint64_t>(day), 2);
    line.add('T');
    line.digits(static_cast<std::uint64_t>(rest / 3600), 2);
    line.add(':');
    line.digits(static_cast<std::uint64_t>(rest / 60 % 60), 2);
    line.add(':');
    line.digits(static_cast<std::uint64_t>(rest % 60), 2);
    const auto nanos = static_cast<std::uint64_t>(ts.tv_nsec);
    // The fraction has 3, 6 or 9 digits, the fewest that lose nothing, and is left out when it is
    // zero: a quarter of a second is ".250".
    if (nanos % 1'000'000'000 != 0) {
        line.add('.');
        if (nanos % 1'000'000 == 0) line.digits(nanos / 1'000'000, 3);
        else if (nanos % 1000 == 0) line.digits(nanos / 1000, 6);
        else line.digits(nanos, 9);
    }
    line.add("+00:00");
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return "SIGABRT";
    }
}

// Gives 0 when there is no context or the processor is not one of these two; the report's location
// is then "unknown:0".
std::uintptr_t program_counter(void* context) {
    if (!context) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

bool looks_like_overflow(std::uintptr_t address) {
    const std::uintptr_t low = t_stack_low;
    // The guard page below the stack, or just past it for a frame that jumped over it.
    return low != 0 && address < low + 4096 && address + (1u << 20) >= low;
}

// The report line; a message of at most 300 characters, all of them ASCII.
void build_report(Line& line, int sig, const siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    const auto pc = program_counter(context);
    // Built apart from the line, so its length can be held to the limit before it is escaped.
    Line message;
    message.add(signal_name(sig));
    message.add(": ");
    switch (sig) {
        case SIGSEGV: message.add(looks_like_overflow(address) ? "stack overflow at " : "invalid memory access at "); break;
        case SIGBUS: message.add("bus error at "); break;
        case SIGFPE: message.add("arithmetic fault at "); break;
        case SIGILL: message.add("illegal instruction at "); break;
        default: message.add("the program aborted"); break;
    }
    // An abort has no faulting address to show.
    if (sig != SIGABRT) message.hex(address);
    // A short stack of places, from the faulting frame outwards, as far as the limit allows.
    void* frames[24];
    // The trace starts with the handler's own frames, so the loop below looks for the frame of the
    // faulting instruction. That one is given as the location, and the stack begins with its
    // caller.
    const int count = ::backtrace(frames, 24);
    int first = 0;
    while (first < count && reinterpret_cast<std::uintptr_t>(frames[first]) != pc) ++first;
    if (first == count) first = std::min(count, 2);  // the handler and the signal's return
    bool any = false;
    for (int i = first + 1; i < count; ++i) {
        Line place;
        add_place(place, reinterpret_cast<std::uintptr_t>(frames[i]));
        const std::size_t sep = any ? 1 : 8;  // "; stack " or " "
        // A place goes in whole or not at all: with 280 characters so far and a place of 20, 280 +
        // 1 + 20 is over 300 and the stack ends there.
        if (message.n + sep + place.n > kMessageLimit) break;
        message.add(any ? " " : "; stack ");
        for (std::size_t k = 0; k < place.n; ++k) message.add(place.buf[k]);
        any = true;
    }
    // json_text reads up to a zero byte, which Line doesn't add itself.
    message.buf[std::min(message.n, sizeof message.buf - 1)] = '\0';

    // The kernel gives a name of up to 16 bytes; the extra one keeps it terminated.
    char thread[17] = {};
    if (::gettid() == ::getpid()) std::memcpy(thread, "main", 5);
    else ::prctl(PR_GET_NAME, thread, 0, 0, 0);

    line.add("{\"at\":\"");
    add_time(line);
    line.add("\",\"location\":\"");
    if (pc) add_place(line, pc);
    else line.add("unknown:0");
    line.add("\",\"message\":\"");
    line.json_text(message.buf);
    line.add("\",\"thread\":");
    if (thread[0]) {
        line.add('"');
        line.json_text(thread);
        line.add('"');
    } else {
        line.add("null");
    }
    line.add(",\"version\":\"");
    line.json_text(g_setup.version);
    line.add("\"}\n");
}

void append_line(const Line& line) {
    // Opened for reading too, because the last byte is read back below.
    const int fd = ::open(g_setup.path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return;
    }
    // A report cut short by an earlier stop must not swallow this one.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') (void)!::write(fd, "\n", 1);
    std::size_t done = 0;
    // write may take only part of the line, so it goes on from where it stopped, and gives up on
    // an error.
    while (done < line.n) {
        const auto w = ::write(fd, line.buf + done, line.n - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    ::fsync(fd);
    ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // Only an abort can be skipped, and only when a report came before it; the other signals are
    // always reported.
    if (!(sig == SIGABRT && g_reported.exchange(true))) {
        g_reported = true;
        Line line;
        build_report(line, sig, info, context);
        append_line(line);
    }
    // Hand over: the previous handler (or the default action) takes the signal from here. A
    // fault happens again when this handler returns; a signal that was sent is sent again.
    std::size_t i = 0;
    while (i < std::size(kSignals) && kSignals[i] != sig) ++i;
    if (i < std::size(kSignals)) ::sigaction(sig, &g_setup.previous[i], nullptr);
    // A code of 0 or less marks a signal sent by a process, which would not come again by itself.
    // The signal is blocked while its handler runs, so the raised one arrives on return, when the
    // previous action is already in place.
    if (!info || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
    errno = saved_errno;
}

int note_module(dl_phdr_info* info, std::size_t, void*) {
    // A value other than 0 ends the walk through the modules.
    if (g_setup.module_count >= static_cast<int>(std::size(g_setup.modules))) return 1;
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        // The range runs from the lowest to the highest loaded segment, gaps between them
        // included.
        start = std::min<std::uintptr_t>(start, info->dlpi_addr + ph.p_vaddr);
        end = std::max<std::uintptr_t>(end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (start >= end) return 0;
    auto& m = g_setup.modules[g_setup.module_count];
    const char* name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : nullptr;
    char exe[4096] = {};
    if (!name) {
        // The program itself has no name in the list.
        if (g_setup.module_count != 0) return 0;
        const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        name = n > 0 ? exe : "program";
    }
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    // Longer names are cut to 47 characters; the last byte is still zero from g_setup's start.
    std::strncpy(m.name, base, sizeof m.name - 1);
    m.start = start;
    m.end = end;
    m.bias = info->dlpi_addr;
    ++g_setup.module_count;
    return 0;
}

void copy_text(char* to, std::size_t size, std::string_view from) {
    const auto n = std::min(size - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

}  // namespace

void install_fatal_signal_reports(const std::filesystem::path& crash_file, std::string_view version) {
    std::lock_guard lock(g_install_mutex);
    copy_text(g_setup.path, sizeof g_setup.path, crash_file.native());
    copy_text(g_setup.version, sizeof g_setup.version, version);
    if (g_installed) return;
    g_installed = true;
    // The map is taken once, so code loaded later shows up as bare addresses.
    g_setup.module_count = 0;
    ::dl_iterate_phdr(note_module, nullptr);
    // The first backtrace loads the unwinder (and allocates); a handler must not be the first.
    void* frames[2];
    (void)::backtrace(frames, 2);
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    // SA_SIGINFO hands the handler the address and the registers. SA_ONSTACK puts it on the
    // alternate stack, without which it could not run after a stack overflow.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Comes last, when all that the handler reads is in place.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g_setup.previous[i]);
}

// May be called again on the same thread: the stack is kept and only the lowest address is read
// anew.
void use_crash_stack_on_this_thread() {
    if (!t_alt_stack.memory) {
        const long min = ::sysconf(_SC_SIGSTKSZ);
        // At least 64 KiB, or four times the system's suggested size if that is more: 8 KiB leaves
        // it at 64, 32 KiB makes it 128. sysconf may answer -1, which counts as 0.
        const std::size_t size = std::max<std::size_t>(kAltStackBytes, min > 0 ? static_cast<std::size_t>(min) * 4 : 0);
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, size);
            return;
        }
        // Noted only once the kernel has accepted the stack, so the destructor has nothing to undo
        // after a failure.
        t_alt_stack.memory = memory;
        t_alt_stack.size = size;
    }
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (::pthread_attr_getstack(&attr, &low, &size) == 0) t_stack_low = reinterpret_cast<std::uintptr_t>(low);
        ::pthread_attr_destroy(&attr);
    }
}

bool on_main_thread() { return ::gettid() == ::getpid(); }

void note_fault_reported() { g_reported = true; }

std::string throw_place() {
    void* frames[32];
    const int count = ::backtrace(frames, 32);
    // Goes by the module's file name, so it finds nothing while the map is empty or when the
    // runtime is linked into the program; the answer is then "unknown:0".
    auto in_runtime = [](std::uintptr_t a) {
        const auto* m = module_of(a);
        return m && (std::strncmp(m->name, "libstdc++", 9) == 0 || std::strncmp(m->name, "libgcc", 6) == 0);
    };
    // This hook's own frames, then the runtime's (terminate, the throw), then the thrower.
    int i = 0;
    while (i < count && !in_runtime(reinterpret_cast<std::uintptr_t>(frames[i]))) ++i;
    while (i < count && in_runtime(reinterpret_cast<std::uintptr_t>(frames[i]))) ++i;
    if (i >= count) return "unknown:0";
    Line line;
    // A return address points past its call; one byte back is inside it.
    add_place(line, reinterpret_cast<std::uintptr_t>(frames[i]) - 1);
    return std::string(line.buf, line.n);
}

}  // namespace zelwyn
