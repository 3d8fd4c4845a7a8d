// robothost_foreground PROGRAM [ARG]...: runs PROGRAM as the terminal's
// foreground job of its own, as a job-control shell would, so that Ctrl-C
// reaches it alone. make run starts robothost through it: robothost ends
// in order on the signal, and make, left out of it, prints no error of its
// own. Its exit status is PROGRAM's, with 130 (ended by the signal, in
// order) as 0. When standard input is not the terminal (a pipe, a file) or
// it is not in the terminal's foreground, it just runs PROGRAM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kEndedBySignal = 130;

[[noreturn]] void Exec(char** argv) {
  execvp(argv[0], argv);
  std::fprintf(stderr, "robothost_foreground: %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: robothost_foreground PROGRAM [ARG]...\n", stderr);
    return 2;
  }
  if (!isatty(STDIN_FILENO)) Exec(argv + 1);
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0 || tcgetpgrp(tty) != getpgrp()) Exec(argv + 1);
  // Handing the terminal over and back is done from outside the foreground
  // group at the end: SIGTTOU would stop this process then.
  signal(SIGTTOU, SIG_IGN);
  const pid_t child = fork();
  if (child < 0) Exec(argv + 1);
  if (child == 0) {
    setpgid(0, 0);
    tcsetpgrp(tty, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    close(tty);
    Exec(argv + 1);
  }
  // Both sides set the group, so that neither waits on the other.
  setpgid(child, child);
  tcsetpgrp(tty, child);
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(child, &status, WUNTRACED);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    // Ctrl-Z would leave the job stopped with nobody to resume it: go on.
    if (WIFSTOPPED(status)) {
      tcsetpgrp(tty, child);
      kill(-child, SIGCONT);
      continue;
    }
    break;
  }
  tcsetpgrp(tty, getpgrp());
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return code == kEndedBySignal ? 0 : code;
}
