/* A network link between two network namespaces, for benchmarks on a kernel
 * without netem: one TUN device in each, and every IP packet read from one is
 * written to the other after the one-way delay, unless it is lost. The kernel
 * TCP at both ends so sees a true round trip, loss, retransmissions and its
 * own congestion control, which a relay of bytes in user space cannot show.
 *
 *   link_emulator NS_A NS_B [options]
 *
 * NS_A and NS_B name a namespace under /run/netns, or give the path of one
 * (e.g. /proc/PID/ns/net). Each gets a TUN device (default "tl0"), not yet up
 * and without an address: the caller sets those with ip(8) once the emulator
 * has printed "ready" on standard output. The devices vanish when it ends.
 *
 *   -d MS      one-way delay in milliseconds, fractions allowed (default 15)
 *   -l PCT     percentage of packets lost, each direction (default 0)
 *   -r MBIT    bandwidth of each direction in Mbit/s (default: no cap)
 *   -q N       packets waiting in each direction at most; more are dropped,
 *              as a router's full queue would (default 10000)
 *   -m MTU     largest packet (default 1500; set the same MTU on the devices)
 *   -n NAME    name of both devices (default tl0)
 *   -s SEED    seed of the loss (default: from the clock)
 *
 * Order is kept in each direction: every packet of a direction waits the same
 * delay after the end of its turn on the (optionally capped) link. SIGINT or
 * SIGTERM ends it, printing the counts of each direction on standard error.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

struct slot {
  uint64_t due_ns;
  uint32_t len;
};

/* One direction: packets read from `from`, written to `to` in FIFO order. */
struct direction {
  int from, to;
  struct slot* slots;
  unsigned char* data;   /* capacity * mtu bytes */
  size_t head, count;
  uint64_t link_free_ns; /* when the capped link has sent what it holds */
  uint64_t forwarded, lost, overflowed, oversized;
};

static volatile sig_atomic_t stop;
static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* xorshift64*: the loss needs speed and a seed that repeats a run, not
 * quality beyond that. */
static uint64_t rng_state;
static double next_uniform(void) {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  return (double)((rng_state * 2685821657736338717ull) >> 11) / 9007199254740992.0;
}

static void die(const char* what, const char* detail) {
  fprintf(stderr, "link_emulator: %s%s%s: %s\n", what, detail ? " " : "", detail ? detail : "", strerror(errno));
  exit(1);
}

static double number(const char* text, const char* what) {
  char* end;
  errno = 0;
  double v = strtod(text, &end);
  if (errno || end == text || *end || v < 0) {
    fprintf(stderr, "link_emulator: %s: not a number >= 0: %s\n", what, text);
    exit(2);
  }
  return v;
}

/* Enters the namespace and makes a TUN device there: a device belongs to the
 * namespace its creator is in when it is made. */
static int open_tun_in(const char* ns, const char* name) {
  char path[4096];
  if (strchr(ns, '/'))
    snprintf(path, sizeof path, "%s", ns);
  else
    snprintf(path, sizeof path, "/run/netns/%s", ns);
  int nsfd = open(path, O_RDONLY | O_CLOEXEC);
  if (nsfd < 0) die("cannot open namespace", path);
  if (setns(nsfd, CLONE_NEWNET) != 0) die("cannot enter namespace", path);
  close(nsfd);
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) die("cannot open", "/dev/net/tun");
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) die("cannot make TUN device in", path);
  /* Reads must not block: a readable poll is drained until EAGAIN. */
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) die("fcntl", NULL);
  return fd;
}

static void setup_direction(struct direction* d, int from, int to, size_t capacity, size_t mtu) {
  *d = (struct direction){.from = from, .to = to};
  d->slots = calloc(capacity, sizeof *d->slots);
  if (!d->slots) die("out of memory", NULL);
  d->data = malloc(capacity * mtu);
  if (!d->data) {
    free(d->slots);
    die("out of memory", NULL);
  }
}

int main(int argc, char** argv) {
  double delay_ms = 15, loss_pct = 0, rate_mbit = 0;
  size_t capacity = 10000, mtu = 1500;
  const char* name = "tl0";
  uint64_t seed = 0;
  int opt;
  while ((opt = getopt(argc, argv, "d:l:r:q:m:n:s:")) != -1) {
    switch (opt) {
      case 'd': delay_ms = number(optarg, "delay"); break;
      case 'l': loss_pct = number(optarg, "loss"); break;
      case 'r': rate_mbit = number(optarg, "rate"); break;
      case 'q': capacity = (size_t)number(optarg, "queue"); break;
      case 'm': mtu = (size_t)number(optarg, "mtu"); break;
      case 'n': name = optarg; break;
      case 's': seed = (uint64_t)number(optarg, "seed"); break;
      default:
        fprintf(stderr,
                "usage: link_emulator NS_A NS_B [-d MS] [-l PCT] [-r MBIT] [-q N] [-m MTU] [-n NAME] [-s SEED]\n");
        return 2;
    }
  }
  if (argc - optind != 2 || capacity == 0 || mtu < 68 || mtu > 65535 || loss_pct > 100) {
    fprintf(stderr,
            "usage: link_emulator NS_A NS_B [-d MS] [-l PCT 0..100] [-r MBIT] [-q N>0] [-m MTU 68..65535] [-n NAME] "
            "[-s SEED]\n");
    return 2;
  }
  rng_state = seed ? seed : (now_ns() | 1);
  const double loss = loss_pct / 100.0;
  const uint64_t delay_ns = (uint64_t)(delay_ms * 1e6);
  /* Nanoseconds one byte takes on a capped link. */
  const double ns_per_byte = rate_mbit > 0 ? 8000.0 / rate_mbit : 0;

  const int a = open_tun_in(argv[optind], name);
  const int b = open_tun_in(argv[optind + 1], name);
  struct direction dirs[2];
  setup_direction(&dirs[0], a, b, capacity, mtu);
  setup_direction(&dirs[1], b, a, capacity, mtu);

  /* The default 50 µs of timer slack would add to every hold. */
  prctl(PR_SET_TIMERSLACK, 1UL);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);
  /* Signals are let in only while waiting, so no wake-up is missed. */
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);

  printf("ready\n");
  fflush(stdout);

  unsigned char buf[65536];
  while (!stop) {
    uint64_t now = now_ns();
    /* Deliver what is due, oldest first in each direction. */
    uint64_t next_due = UINT64_MAX;
    for (int i = 0; i < 2; i++) {
      struct direction* d = &dirs[i];
      while (d->count > 0 && d->slots[d->head].due_ns <= now) {
        struct slot* s = &d->slots[d->head];
        /* A write the kernel refuses (device down, no buffer) is a packet
         * lost on the link; TCP repairs it like any other. */
        if (write(d->to, d->data + d->head * mtu, s->len) == (ssize_t)s->len) d->forwarded++;
        d->head = (d->head + 1) % capacity;
        d->count--;
      }
      if (d->count > 0 && d->slots[d->head].due_ns < next_due) next_due = d->slots[d->head].due_ns;
    }

    struct pollfd fds[2] = {{.fd = a, .events = POLLIN}, {.fd = b, .events = POLLIN}};
    struct timespec timeout, *tp = NULL;
    if (next_due != UINT64_MAX) {
      uint64_t wait = next_due > now ? next_due - now : 0;
      timeout.tv_sec = (time_t)(wait / 1000000000u);
      timeout.tv_nsec = (long)(wait % 1000000000u);
      tp = &timeout;
    }
    int ready = ppoll(fds, 2, tp, &waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;
      die("poll", NULL);
    }
    for (int i = 0; i < 2; i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      struct direction* d = &dirs[i];
      /* A bounded batch, so a flood one way cannot hold back what is due. */
      for (int batch = 0; batch < 64; batch++) {
        ssize_t n = read(d->from, buf, sizeof buf);
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) break;
          die("read", NULL);
        }
        const uint64_t arrived = now_ns();
        if ((size_t)n > mtu) {
          d->oversized++;
          continue;
        }
        if (loss > 0 && next_uniform() < loss) {
          d->lost++;
          continue;
        }
        if (d->count == capacity) {
          d->overflowed++;
          continue;
        }
        /* Its turn on the link starts when the link is free; it is on the
         * wire for its length at the rate, then travels the delay. */
        uint64_t sent = arrived;
        if (ns_per_byte > 0) {
          if (d->link_free_ns > sent) sent = d->link_free_ns;
          sent += (uint64_t)((double)n * ns_per_byte);
          d->link_free_ns = sent;
        }
        const size_t tail = (d->head + d->count) % capacity;
        memcpy(d->data + tail * mtu, buf, (size_t)n);
        d->slots[tail].len = (uint32_t)n;
        d->slots[tail].due_ns = sent + delay_ns;
        d->count++;
      }
    }
  }
  static const char* names[2] = {"a->b", "b->a"};
  for (int i = 0; i < 2; i++)
    fprintf(stderr, "link_emulator %s: %llu forwarded, %llu lost, %llu over the queue, %llu over the MTU\n", names[i],
            (unsigned long long)dirs[i].forwarded, (unsigned long long)dirs[i].lost,
            (unsigned long long)dirs[i].overflowed, (unsigned long long)dirs[i].oversized);
  for (int i = 0; i < 2; i++) {
    free(dirs[i].slots);
    free(dirs[i].data);
  }
  return 0;
}
