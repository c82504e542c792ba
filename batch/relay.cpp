// One file's decoder and bandsway, and the decoded audio relayed between
// them and counted.
#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

// The most bytes kept of a decoder's or bandsway's messages for one file (a
// damaged file can make a decoder warn without end), and of its values.
constexpr std::size_t max_message_bytes = 65536;
constexpr std::size_t max_value_bytes = 1U << 20;
// One chunk past max_chunks is relayed, so that bandsway warns of the cap;
// then the decoder is cut off, lest a lying header keep it going an hour.
constexpr long long max_relayed_bytes =
    static_cast<long long>(max_chunks + 1) * chunk_bytes;
// A decoder's address space: on 4.5 h of audio sox took 21 MB, ffmpeg 320 MB
// on one thread and 1.8 GB on 64, and a WAV that states 1 Hz grew sox to 10 GB.
constexpr std::uint64_t decoder_memory = 2ULL << 30;

// Linux's fast paths save a job some 70% of its system time: splice moves
// the audio without a copy (EINVAL where it cannot, and the relay copies),
// and pipes that hold a whole write of the decoder's (see --buffer).
#if defined(__linux__) && !defined(BANDSWAY_PORTABLE)
constexpr int pipe_bytes = 1 << 20;
ssize_t move_on(int from, int to, std::size_t most) {
  return splice(from, nullptr, to, nullptr, most,
                SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
}
#else
ssize_t move_on(int /*from*/, int /*to*/, std::size_t /*most*/) {
  errno = EINVAL;
  return -1;
}
#endif

// Appends what fd has to `to`, up to `cap` bytes kept; closes fd at its end.
void drain(int *fd, std::string *to, std::size_t cap) {
  char buf[65536];
  const ssize_t n = read(*fd, buf, sizeof buf);
  if (n > 0)
    to->append(buf, std::min(static_cast<std::size_t>(n),
                             cap - std::min(cap, to->size())));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    close_fd(fd);
}

// Our ends of a relay's pipes, in this order, and the audio read but not yet
// written on.
enum : std::uint8_t { dec_out, dec_err, bsw_in, bsw_out, bsw_err };
struct relay_state {
  int fd[5];
  std::size_t have = 0;
  std::size_t sent = 0;
  bool zero_copy = true;
  bool want_out = false; // bandsway's pipe was full
};

// Moves the audio on by a step, as poll found the decoder's output (`in`)
// or bandsway's input (`out`) ready; cuts the decoder off at the cap.
void move_audio(relay_state &r, run_state &st, bool in, bool out,
                std::vector<char> &buf) {
  const std::size_t most = std::min(
      buf.size(), static_cast<std::size_t>(max_relayed_bytes - st.bytes));
  bool gone = false; // bandsway: the audio has nowhere to go
  if (r.zero_copy && (in || out)) {
    const ssize_t n = move_on(r.fd[dec_out], r.fd[bsw_in], most);
    const int err = errno;
    r.want_out = n < 0 && err == EAGAIN && in; // the other side was not
    r.zero_copy = n >= 0 || err != EINVAL;
    if (n == 0)
      close_fd(&r.fd[dec_out]);
    gone = n < 0 && err != EAGAIN && err != EINTR && err != EINVAL;
    st.bytes += std::max<ssize_t>(n, 0);
  } else if (in) {
    const ssize_t n = read(r.fd[dec_out], buf.data(), most);
    r.have = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    r.sent = 0;
    st.bytes += std::max<ssize_t>(n, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
      close_fd(&r.fd[dec_out]);
  } else if (out) {
    const ssize_t n = write(r.fd[bsw_in], buf.data() + r.sent, r.have - r.sent);
    r.sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    gone = n < 0 && errno != EINTR && errno != EAGAIN;
  }
  if (gone) {
    close_fd(&r.fd[bsw_in]);
    close_fd(&r.fd[dec_out]);
    r.have = r.sent = 0;
  }
  st.capped = st.bytes == max_relayed_bytes;
  if (st.capped)
    close_fd(&r.fd[dec_out]);
}

// Relays the audio and gathers the messages and values until both children
// are done or the job must stop; every end is polled, so neither side can
// block the other.
void relay(run_state &st, relay_state &r, job_context &job) {
  int *const f = r.fd;
  for (int k = 0; k < 5; k++)
    fcntl(f[k], F_SETFL, fcntl(f[k], F_GETFL) | O_NONBLOCK);
  while (f[dec_out] >= 0 || f[dec_err] >= 0 || f[bsw_out] >= 0 ||
         f[bsw_err] >= 0) {
    const bool pending = r.sent < r.have;
    if (f[dec_out] < 0 && !pending)
      close_fd(&f[bsw_in]);
    pollfd p[6] = {{!r.want_out && !pending ? f[dec_out] : -1, POLLIN, 0},
                   {f[dec_err], POLLIN, 0},
                   {r.want_out || pending ? f[bsw_in] : -1, POLLOUT, 0},
                   {f[bsw_out], POLLIN, 0},
                   {f[bsw_err], POLLIN, 0},
                   {job.life, POLLIN, 0}};
    const int ready = *job.stop != 0 ? -1 : poll(p, 6, -1);
    if (ready < 0 && *job.stop == 0 && errno == EINTR)
      continue;
    // A stop signal, or the driver is gone.
    st.stopped = ready < 0 || p[5].revents != 0;
    if (st.stopped)
      return;
    move_audio(r, st, p[0].revents != 0, p[2].revents != 0, job.buf);
    if (p[1].revents != 0)
      drain(&f[dec_err], &st.decoder_msgs, max_message_bytes);
    if (p[3].revents != 0)
      drain(&f[bsw_out], &st.values, max_value_bytes);
    if (p[4].revents != 0)
      drain(&f[bsw_err], &st.bandsway_msgs, max_message_bytes);
  }
}

} // namespace

void decode_and_analyse(run_state &st, const std::vector<std::string> &decoder,
                        job_context &job) {
  // The pipes in the order of relay_state's ends.
  int p[5][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  bool made = true;
  for (int *q : p)
    made = made && make_pipe(q);
  st.decoder_spawn_errno = made ? 0 : errno;
  if (made) {
#if defined(__linux__) && !defined(BANDSWAY_PORTABLE)
    // A refused size only costs more wake-ups.
    for (const int fd : {p[dec_out][1], p[bsw_in][1]})
      fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
#endif
    st.decoder =
        spawn_child({decoder, -1, p[0][1], p[1][1], {}, decoder_memory});
    st.decoder_spawn_errno = st.decoder < 0 ? errno : 0;
    if (st.decoder > 0)
      st.bandsway =
          spawn_child({{"bandsway"}, p[2][0], p[3][1], p[4][1], {}, 0});
    st.bandsway_spawn_errno = st.decoder > 0 && st.bandsway < 0 ? errno : 0;
  }
  // The children's ends, then ours once the relay is done.
  for (int k = 0; k < 5; k++)
    close_fd(&p[k][k == bsw_in ? 0 : 1]);
  relay_state r{{p[0][0], p[1][0], p[2][1], p[3][0], p[4][0]}};
  if (st.decoder > 0 && st.bandsway > 0)
    relay(st, r, job);
  for (int &fd : r.fd)
    close_fd(&fd);
  if (st.stopped)
    for (const pid_t pid : {st.decoder, st.bandsway})
      if (pid > 0)
        kill(pid, SIGKILL);
}
