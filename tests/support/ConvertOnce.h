// cgi-lf-convert as a child process that a test can hold, resume, signal and watch, and the
// scripts and scratch folders that the tests of several programs at once share.
#pragma once

#include "Files.h"
#include "Privileges.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef CGI_LF_CONVERT
#error "CGI_LF_CONVERT must name the cgi-lf-convert program"
#endif
#ifndef CGI_LF_STOP_AT_WRITE
#error "CGI_LF_STOP_AT_WRITE must name the library of tests/support/StopAtWrite.cpp"
#endif

extern char **environ;

namespace runs {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testsupport::AllowsUnnamedFiles;
using testsupport::Fail;

// A script's text before and after the conversion, made here by the plain rule (each CR LF
// becomes LF) rather than by the code under test. Every line names the script, so that a
// script that ends up with another one's text is told apart from a torn one.
struct Script {
    std::string name;
    std::string oldText;
    std::string newText;
};

inline Script MakeScript(const std::string &name, std::size_t size)
{
    Script s{name, {}, {}};
    s.oldText.reserve(size + 128);
    s.newText.reserve(size + 128);
    for (unsigned line = 0; s.oldText.size() < size; ++line) {
        const std::string text = "print \"" + name + " line " + std::to_string(line) + " "
            + std::string(line % 97, static_cast<char>('a' + line % 26)) + "\";";
        s.oldText += text + "\r\n";
        s.newText += text + "\n";
    }
    return s;
}

// A scratch folder for one test (in parent), entered by nobody too (the tests that drop root's
// rights need that), removed with everything in it at the end.
class Scratch {
public:
    explicit Scratch(const fs::path &parent = fs::temp_directory_path())
    {
        root_ = testsupport::MakeScratchFolder("cgi-lf-runs", parent);
        if (::chmod(root_.c_str(), 0755) != 0)
            Fail("chmod " + root_.string());
        fs::create_directory(Folder());
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
        (void)fs::remove_all(root_, ignored);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    // The conversions' folder.
    fs::path Folder() const { return root_ / "folder"; }
    fs::path In(const std::string &name) const { return Folder() / name; }
    // Beside the folder: what is not the conversions' business (their messages, say).
    fs::path Beside(const std::string &name) const { return root_ / name; }

private:
    fs::path root_;
};

inline void Put(const Scratch &s, const Script &script, mode_t mode = 0754)
{
    testsupport::WriteFile(s.In(script.name).string(), script.oldText, mode);
}

// Who a child runs as: root as the test is, or an ordinary user with no other groups.
struct Credentials {
    uid_t uid;
    gid_t gid;
};

// Whether a child may make its working file unnamed (O_TMPFILE), where the file system can,
// or must name it all along, as where none is made or kept (btrfs, FAT, exFAT, FUSE).
enum class WorkingFile { AsItChooses, Named };

// Where a child stops itself (SIGSTOP): right after the write that brings what it has written
// into regular files to bytes (tests/support/StopAtWrite.cpp, preloaded). The instant is the run's
// own, on a slow machine as on a fast one.
struct StopAt {
    long long bytes;
    WorkingFile working = WorkingFile::AsItChooses;
};

// A copy of the program at path that any user can run, made once a process. A child that drops
// root's rights must still reach the program it executes: a build inside root's home (0700), as
// root's own checkout is, is closed to it. The copies sit in a folder of their own (0755) in the
// temporary folder, removed when the test process ends.
inline std::string ForEveryone(const std::string &path)
{
    struct Copies {
        fs::path folder;
        std::map<std::string, std::string> made;
        ~Copies()
        {
            std::error_code ignored;
            if (!folder.empty())
                (void)fs::remove_all(folder, ignored);
        }
    };
    static Copies copies;
    if (auto it = copies.made.find(path); it != copies.made.end())
        return it->second;
    if (copies.folder.empty()) {
        copies.folder = testsupport::MakeScratchFolder("cgi-lf-programs");
        if (::chmod(copies.folder.c_str(), 0755) != 0)
            Fail("chmod " + copies.folder.string());
    }
    const fs::path copy = copies.folder / fs::path(path).filename();
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    if (::chmod(copy.c_str(), 0755) != 0)
        Fail("chmod " + copy.string());
    return copies.made[path] = copy.string();
}

// A small file of /proc, read in one go.
inline std::string ReadProc(const std::string &path)
{
    char buffer[1024];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// One cgi-lf-convert run (or another program's) in a folder, its messages kept beside the
// folder. The destructor kills a run that is still going, so that a failed assertion leaves
// no process behind.
class Conversion {
public:
    Conversion(const Scratch &s, const std::string &name,
               std::optional<Credentials> as = std::nullopt)
        : Conversion(s, {CGI_LF_CONVERT, name}, as, std::nullopt)
    {
    }
    Conversion(const Scratch &s, const std::string &name, StopAt stop)
        : Conversion(s, {CGI_LF_CONVERT, name}, std::nullopt, stop)
    {
    }
    // Any program in the folder, as cgi-lf-convert is run: command[0] is its path.
    Conversion(const Scratch &s, const std::vector<std::string> &command,
               std::optional<Credentials> as, std::optional<StopAt> stop)
        : errPath_(s.Beside("stderr-" + std::to_string(counter_++)))
    {
        const std::string folder = s.Folder().string();
        const std::string errPath = errPath_.string();
        // Another user runs the program and its preloaded library from where that user can.
        const std::string program = as ? ForEveryone(command[0]) : command[0];
        const std::string stopAtWrite
            = as && stop ? ForEveryone(CGI_LF_STOP_AT_WRITE) : CGI_LF_STOP_AT_WRITE;
        std::vector<char *> argv;
        argv.reserve(command.size() + 1);
        argv.push_back(const_cast<char *>(program.c_str()));
        for (std::size_t i = 1; i < command.size(); ++i)
            argv.push_back(const_cast<char *>(command[i].c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!stop
                || (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0
                    && entry.rfind("CGI_LF_", 0) != 0))
                env.push_back(entry);
        }
        if (stop) {
            env.push_back("LD_PRELOAD=" + stopAtWrite);
            env.push_back("CGI_LF_STOP_AT=" + std::to_string(stop->bytes));
            if (stop->working == WorkingFile::Named)
                env.push_back("CGI_LF_NO_UNNAMED_FILES=1");
            // A sanitized program wants its run-time library first; the preloaded one only
            // wraps write.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "")
                          + (asan != nullptr && *asan != '\0' ? ":" : "")
                          + "verify_asan_link_order=0");
        }
        std::vector<char *> envp;
        envp.reserve(env.size() + 1);
        for (const std::string &entry : env)
            envp.push_back(const_cast<char *>(entry.c_str()));
        envp.push_back(nullptr);
        // Closed by the exec: the constructor returns once the program runs, so that what a
        // test then sees of the child (its state, its files) is the program's, not that of
        // the fork's copy of the test.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0)
            Fail("pipe2");
        pid_ = ::fork();
        if (pid_ < 0)
            Fail("fork");
        if (pid_ == 0) {
            ::close(started[0]);
            // Only calls that are safe after fork. The signals a test sends must act as they
            // would in a terminal, whatever the test runner ignores or blocks.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
                ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            if (err < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0
                || ::dup2(err, 2) < 0)
                ::_exit(120);
            if (as && !testsupport::BecomeUser(as->uid, as->gid))
                ::_exit(121);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(122);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(123);
        }
        ::close(started[1]);
        char ignored;
        while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {}
        ::close(started[0]);
    }
    ~Conversion()
    {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    // Waits until the run has stopped itself (or been stopped), has ended, or limit has passed.
    bool WaitUntilStopped(Clock::duration limit)
    {
        const auto until = Clock::now() + limit;
        while (!Ended() && Clock::now() <= until) {
            const std::string stat = ReadProc("/proc/" + std::to_string(pid_) + "/stat");
            const auto paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T')
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    void Resume() { Signal(SIGCONT); }
    void Signal(int sig)
    {
        if (!ended_)
            ::kill(pid_, sig);
    }

    // The wait status at the end of the run.
    int Finish()
    {
        while (!ended_) {
            // A run may stop itself (StopAt) after it was let go: it is let go again.
            Resume();
            int status = 0;
            if (::waitpid(pid_, &status, WUNTRACED) < 0) {
                if (errno != EINTR)
                    Fail("waitpid");
            } else if (!WIFSTOPPED(status)) {
                Record(status);
            }
        }
        return status_;
    }
    bool Succeeded() { return WIFEXITED(Finish()) && WEXITSTATUS(Finish()) == 0; }
    bool Refused() { return WIFEXITED(Finish()) && WEXITSTATUS(Finish()) == 1; }
    std::string Message()
    {
        Finish();
        return testsupport::ReadFile(errPath_.string());
    }
    // How the run ended, for a failure's text.
    std::string How()
    {
        const int status = Finish();
        std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
            : WIFSIGNALED(status)           ? "killed by signal " + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(status);
        const std::string message = Message();
        return message.empty() ? how : how + ", saying: " + message;
    }

private:
    bool Ended()
    {
        if (ended_)
            return true;
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_)
            Record(status);
        return ended_;
    }
    void Record(int status)
    {
        ended_ = true;
        status_ = status;
    }

    static inline int counter_ = 0;
    fs::path errPath_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace runs
