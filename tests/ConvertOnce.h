// convert-once as a child process that a test can pause, resume, signal and watch, and the
// scripts and scratch folders that the tests of several programs at once share.
#pragma once

#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef CGI_LF_CONVERT_ONCE
#error "CGI_LF_CONVERT_ONCE must name the convert-once program"
#endif

namespace redteam {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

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

// A scratch folder for one test, entered by nobody too (the tests that drop root's rights
// need that), removed with everything in it at the end.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "cgi-lf-redteam-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            Fail("mkdtemp " + pattern);
        root_ = pattern;
        if (::chmod(root_.c_str(), 0755) != 0)
            Fail("chmod " + root_.string());
        fs::create_directory(Folder());
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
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

// A small file of /proc, read in one go: its entries vanish as the process closes files.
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

// The size of the largest regular file that process pid holds open for writing: a
// conversion's working file, whatever name it has or lacks (its messages may go to a file
// too, but that stays empty while it runs well); -1 when it holds none.
inline off_t WrittenBy(pid_t pid)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = ::opendir(fdDir.c_str());
    if (dir == nullptr)
        return -1;
    off_t largest = -1;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string info = ReadProc("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        const auto at = info.find("flags:");
        if (at == std::string::npos)
            continue;
        const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
        if ((flags & O_ACCMODE) == O_RDONLY)
            continue;
        struct stat st {};
        if (::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_size > largest)
            largest = st.st_size;
    }
    ::closedir(dir);
    return largest;
}

// One convert-once run (or another program's) in a folder, its messages kept beside the
// folder. The destructor
// kills a run that is still going, so that a failed assertion leaves no process behind.
class Conversion {
public:
    Conversion(const Scratch &s, const std::string &name,
               std::optional<Credentials> as = std::nullopt)
        : Conversion(s, {CGI_LF_CONVERT_ONCE, name}, as)
    {
    }
    // Any program in the folder, as convert-once is run: command[0] is its path.
    Conversion(const Scratch &s, const std::vector<std::string> &command,
               std::optional<Credentials> as = std::nullopt)
        : errPath_(s.Beside("stderr-" + std::to_string(counter_++)))
    {
        const std::string folder = s.Folder().string();
        const std::string errPath = errPath_.string();
        std::vector<char *> argv;
        for (const std::string &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        // Closed by the exec: until then the child still holds the parent's files, which its
        // progress must not be taken from.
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
            if (as
                && (::setgroups(0, nullptr) != 0 || ::setresgid(as->gid, as->gid, as->gid) != 0
                    || ::setresuid(as->uid, as->uid, as->uid) != 0))
                ::_exit(121);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(122);
            ::execv(argv[0], argv.data());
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

    enum class Wait { Reached, Ended, TimedOut };

    // Waits until the run has written at least bytes into a file of its own (the working file,
    // whatever name it has or lacks), has ended, or limit has passed; keyed on what the run has
    // done rather than on a time, so that the instant falls alike on a slow and a fast machine.
    Wait WaitForWritten(off_t bytes, Clock::duration limit)
    {
        const auto until = Clock::now() + limit;
        while (!Ended()) {
            if (Written() >= bytes)
                return Wait::Reached;
            if (Clock::now() > until)
                return Wait::TimedOut;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return Wait::Ended;
    }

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

    void Pause() { Signal(SIGSTOP); }
    void Resume() { Signal(SIGCONT); }
    void Signal(int sig)
    {
        if (!ended_)
            ::kill(pid_, sig);
    }

    // The wait status at the end of the run.
    int Finish()
    {
        if (!ended_) {
            Resume();
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0)
                if (errno != EINTR)
                    Fail("waitpid");
            Record(status);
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

    off_t Written() const { return WrittenBy(pid_); }

    static inline int counter_ = 0;
    fs::path errPath_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// Whether the file system of folder can make a file with no name (O_TMPFILE): there a killed
// conversion can leave no working file at all.
inline bool AllowsUnnamedFiles(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace redteam
