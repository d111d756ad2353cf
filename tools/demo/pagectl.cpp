// mvpagectl <socket> <script>: runs page script in a launcher or setup
// window started with its automation socket (MVLR_AUTOMATION_SOCKET), and
// prints the answer. The script is an async function body: `return` a value.
// Exit 0 with the JSON result on stdout, 1 with the page's error on stderr,
// 2 when the socket cannot be reached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mvpagectl <socket> <script>\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) return 2;
  std::strcpy(addr.sun_path, argv[1]);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  const std::string script = argv[2];
  std::size_t sent = 0;
  while (sent < script.size()) {
    ssize_t n = ::send(fd, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return 2;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer.rfind("ok ", 0) == 0) {
    std::fputs(answer.c_str() + 3, stdout);
    return 0;
  }
  std::fputs(answer.rfind("err ", 0) == 0 ? answer.c_str() + 4 : "no answer\n", stderr);
  return 1;
}
