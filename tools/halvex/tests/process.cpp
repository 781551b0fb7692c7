/*
 * Starts a program with posix_spawn and collects its standard output, standard error and exit
 * status. Standard input is fed through a pipe or a pseudo-terminal. Three small owner classes
 * close their descriptors when they go out of scope. All descriptors are opened close-on-exec, so
 * the child keeps only the copies placed on 0, 1 and 2. After the spawn, the parent closes the
 * child's ends and runs one poll loop that writes input and reads both outputs as each becomes
 * ready, so neither side stalls on a full pipe; waitpid then collects the status.
 */
#include "tools/halvex/tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace halvex::shell::testing {
namespace {

class TPipe {
 public:
  // The dup2 actions give the child copies on 0, 1 and 2 without the close-on-exec flag, while
  // these originals vanish in the child at exec.
  TPipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  int Read() const noexcept { return fds_[0]; }
  int Write() const noexcept { return fds_[1]; }
  void CloseRead() noexcept { Close(fds_[0]); }
  void CloseWrite() noexcept { Close(fds_[1]); }

 private:
  // Resetting to -1 lets an explicit close and the destructor both run without closing a
  // descriptor number twice.
  static void Close(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::array<int, 2> fds_{-1, -1};
};

class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The two ends of a pseudo-terminal: the child reads the terminal end, the
// test types into the controlling end.
class TTerminal {
 public:
  TTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // grantpt and unlockpt must succeed before the terminal end can be opened by the name ptsname
    // gives; O_NOCTTY keeps it from becoming this process's controlling terminal.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  ~TTerminal() {
    CloseTerminal();
    if (master_ >= 0) ::close(master_);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;
  int Master() const noexcept { return master_; }
  int Terminal() const noexcept { return terminal_; }
  void CloseTerminal() noexcept {
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

}  // namespace

TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input, bool terminalInput, const std::vector<std::string>& environment) {
  TPipe in, out, err;
  std::unique_ptr<TTerminal> terminal;
  if (terminalInput) terminal = std::make_unique<TTerminal>();
  TSpawnActions actions;
  // Standard input comes from the terminal end when one was made; otherwise it comes from the read
  // end of the in pipe.
  posix_spawn_file_actions_adddup2(actions.Get(), terminal ? terminal->Terminal() : in.Read(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), err.Write(), STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Each inherited variable whose name matches a change is dropped, then the changes holding '='
  // are added, so a bare name only removes. With {"LANG=hu_HU.UTF-8", "LC_ALL"}, the old LANG and
  // LC_ALL go and the new LANG is set.
  std::vector<std::string> variables;
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const bool changed = std::any_of(environment.begin(), environment.end(),
                                     [&](const std::string& change) { return nameOf(change) == nameOf(variable); });
    if (!changed) variables.push_back(variable);
  }
  for (const std::string& change : environment)
    if (change.find('=') != std::string::npos) variables.push_back(change);
  std::vector<char*> envp;
  // envp points into variables, which must stay alive and unchanged until posix_spawn returns.
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn reports failure through its return value rather than errno, so that value goes to
  // strerror.
  if (const int error = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), envp.data());
      error != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  // The parent drops the child's ends; while it held the write ends of out and err, reads on them
  // would never reach end of file.
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  if (terminal) terminal->CloseTerminal();
  const int inputFd = terminal ? terminal->Master() : in.Write();

  // A child that stops reading must not block the test.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  TProcessResult result;
  std::size_t written = 0;
  // With no input the pipe is closed at once, so the child sees end of input immediately; with a
  // terminal this only closes the unused pipe.
  if (input.empty()) in.CloseWrite();
  bool outOpen = true, errOpen = true;
  std::string echo;
  bool terminalOpen = terminal != nullptr;
  while (outOpen || errOpen) {
    // poll ignores a -1 descriptor, so input is watched only while bytes remain, and the echo only
    // until its read ends.
    std::array<pollfd, 4> fds{{{out.Read(), POLLIN, 0},
                               {err.Read(), POLLIN, 0},
                               {written < input.size() ? inputFd : -1, POLLOUT, 0},
                               {terminalOpen ? terminal->Master() : -1, POLLIN, 0}}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    // There is no timeout, so the loop waits for as long as the child keeps its outputs open; an
    // interrupted poll is retried, and any other failure ends the loop.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      const ssize_t n = ::write(inputFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write, such as to a child that closed its input while SIGPIPE is ignored, counts
      // all input as written so it is not retried.
      if (n < 0) written = input.size();
      // A pipe is closed to end the input; a terminal stays open, as a
      // closed one would hang up on the child.
      if (written == input.size()) in.CloseWrite();
    }
    // One read of up to 4096 bytes per ready descriptor; a read of 0 bytes or an error marks it
    // finished, and POLLHUP and POLLERR are included so an end is seen even without data.
    const auto drain = [](pollfd& fd, std::string& into, bool& open) {
      if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buffer[4096];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
      else open = false;
    };
    drain(fds[0], result.Out, outOpen);
    drain(fds[1], result.Err, errOpen);
    // The echo is read only so the terminal's buffer cannot fill and hold up the child; it is then
    // thrown away.
    drain(fds[3], echo, terminalOpen);
  }
  // Closes the pipe's write end if the loop left before all input went out.
  in.CloseWrite();
  ::sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, which tests use to tell a crash from a normal exit.
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace halvex::shell::testing
