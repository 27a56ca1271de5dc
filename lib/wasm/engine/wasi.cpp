// WASI preview 1, the part a crawler needs: arguments, an empty environment,
// clocks, random bytes, fds 0-2 (writes go to the debug log) and read-only
// preopened directories. Every path resolves beneath its directory
// (openat2 with RESOLVE_BENEATH): "..", absolute paths and symbolic links
// that lead out are refused. What would write answers EROFS; sockets,
// polling and everything else left out answer ENOSYS.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "lib/fs/beneath.hpp"
#include "lib/wasm/engine/state.hpp"

namespace korvatine::wasm::engine {

namespace {

enum Errno : uint32_t {
  kSuccess = 0,
  kAcces = 2,
  kAgain = 6,
  kBadf = 8,
  kExist = 20,
  kFault = 21,
  kInval = 28,
  kIo = 29,
  kIsdir = 31,
  kLoop = 32,
  kMfile = 33,
  kNametoolong = 37,
  kNfile = 41,
  kNoent = 44,
  kNomem = 48,
  kNosys = 52,
  kNotdir = 54,
  kNotempty = 55,
  kNotsup = 58,
  kOverflow = 61,
  kPerm = 63,
  kRofs = 69,
  kSpipe = 70,
  kNotcapable = 76,
};

uint32_t fromErrno(int e) {
  switch (e) {
    case EACCES: return kAcces;
    case EAGAIN: return kAgain;
    case EBADF: return kBadf;
    case EEXIST: return kExist;
    case EFAULT: return kFault;
    case EINVAL: return kInval;
    case EISDIR: return kIsdir;
    case ELOOP: return kLoop;
    case EMFILE: return kMfile;
    case ENAMETOOLONG: return kNametoolong;
    case ENFILE: return kNfile;
    case ENOENT: return kNoent;
    case ENOMEM: return kNomem;
    case ENOTDIR: return kNotdir;
    case ENOTEMPTY: return kNotempty;
    case EOPNOTSUPP: return kNotsup;
    case EOVERFLOW: return kOverflow;
    case EPERM: return kPerm;
    case EROFS: return kRofs;
    case ESPIPE: return kSpipe;
    case EXDEV: return kNotcapable;  // the path would leave its directory
    default: return kIo;
  }
}

enum FileType : uint8_t { kUnknown = 0, kBlock = 1, kChar = 2, kDirectory = 3, kRegular = 4, kSocket = 6, kSymlink = 7 };

uint8_t fileType(mode_t mode) {
  if (S_ISDIR(mode)) return kDirectory;
  if (S_ISREG(mode)) return kRegular;
  if (S_ISLNK(mode)) return kSymlink;
  if (S_ISCHR(mode)) return kChar;
  if (S_ISBLK(mode)) return kBlock;
  if (S_ISSOCK(mode)) return kSocket;
  return kUnknown;
}

constexpr uint64_t bit(int n) { return uint64_t{1} << n; }
// fd_read, fd_seek, fd_tell, fd_advise, fd_filestat_get, poll_fd_readwrite
constexpr uint64_t kFileRights = bit(1) | bit(2) | bit(5) | bit(7) | bit(21) | bit(27);
// path_open, fd_readdir, path_readlink, path_filestat_get, fd_filestat_get
constexpr uint64_t kDirRights = bit(13) | bit(14) | bit(15) | bit(18) | bit(21);
constexpr uint64_t kWriteRight = bit(6);

template <class T>
bool store(State& s, uint32_t ptr, T value) {
  uint8_t* p = s.at(ptr, sizeof(T));
  if (!p) return false;
  std::memcpy(p, &value, sizeof(T));  // wasm memory is little-endian, as is this host
  return true;
}

uint32_t u32(const Values& v, size_t i) { return v[i].Get<uint32_t>(); }
uint64_t u64(const Values& v, size_t i) { return v[i].Get<uint64_t>(); }

wabt::Result answer(Values& r, uint32_t errnoValue) {
  r[0] = Value::Make(errnoValue);
  return wabt::Result::Ok;
}

/// The iovec list at `iovs` as host buffers; false when it is out of range.
bool iovecs(State& s, uint32_t iovs, uint32_t count, std::vector<iovec>& out) {
  if (count > 1024) return false;
  const uint8_t* list = s.at(iovs, uint64_t{count} * 8);
  if (!list) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t ptr, len;
    std::memcpy(&ptr, list + i * 8, 4);
    std::memcpy(&len, list + i * 8 + 4, 4);
    uint8_t* buf = s.at(ptr, len);
    if (!buf) return false;
    out.push_back({buf, len});
  }
  return true;
}

void emitLines(State& s, uint32_t fd, bool flush) {
  std::string& pending = s.pending[fd];
  size_t start = 0;
  for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
    s.host.log(Level::Debug, pending.substr(start, nl - start));
  pending.erase(0, start);
  if (flush && !pending.empty()) {
    s.host.log(Level::Debug, pending);
    pending.clear();
  }
}

/// The host descriptor of guest fd `fd` (not 0-2), or null.
State::Fd* lookup(State& s, uint32_t fd) {
  auto it = s.fds.find(fd);
  return it == s.fds.end() ? nullptr : &it->second;
}

/// The guest path at [ptr, ptr+len); false when out of range or holding NUL.
bool guestPath(State& s, uint32_t ptr, uint32_t len, std::string& out) {
  const uint8_t* p = s.at(ptr, len);
  if (!p) return false;
  out.assign(reinterpret_cast<const char*>(p), len);
  return out.find('\0') == std::string::npos;
}

/// Opens `path` beneath directory `dir`; -1 with errno set on failure.
int openBeneath(int dir, const std::string& path, uint64_t flags) {
  return fs::OpenBeneath(dir, path.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

bool writeFilestat(State& s, uint32_t ptr, const struct stat& st) {
  uint8_t* p = s.at(ptr, 64);
  if (!p) return false;
  std::memset(p, 0, 64);
  auto put = [p](size_t off, uint64_t v) { std::memcpy(p + off, &v, 8); };
  put(0, st.st_dev);
  put(8, st.st_ino);
  p[16] = fileType(st.st_mode);
  put(24, st.st_nlink);
  put(32, static_cast<uint64_t>(st.st_size));
  auto ns = [](const timespec& t) { return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + t.tv_nsec; };
  put(40, ns(st.st_atim));
  put(48, ns(st.st_mtim));
  put(56, ns(st.st_ctim));
  return true;
}

bool clockId(uint32_t id, clockid_t& out) {
  switch (id) {
    case 0: out = CLOCK_REALTIME; return true;
    case 1: out = CLOCK_MONOTONIC; return true;
    case 2: out = CLOCK_PROCESS_CPUTIME_ID; return true;
    case 3: out = CLOCK_THREAD_CPUTIME_ID; return true;
    default: return false;
  }
}

/// Writes NUL-terminated `items` as a pointer list at `list` and their bytes at `buf`.
uint32_t writeStrings(State& s, const std::vector<std::string>& items, uint32_t list, uint32_t buf) {
  for (const auto& item : items) {
    uint8_t* dst = s.at(buf, item.size() + 1);
    if (!dst || !store(s, list, buf)) return kFault;
    std::memcpy(dst, item.c_str(), item.size() + 1);
    list += 4;
    buf += static_cast<uint32_t>(item.size() + 1);
  }
  return kSuccess;
}

}  // namespace

void openPreopens(State& state) {
  for (const auto& p : state.config.preopens) {
    State::Fd fd;
    fd.host = p.dirFd;
    fd.directory = true;
    fd.preopen = p.guestPath;
    state.fds[state.nextFd++] = fd;
  }
}

void closeFds(State& state) {
  for (uint32_t fd : {1u, 2u}) emitLines(state, fd, true);
  for (auto& [n, fd] : state.fds)
    if (!fd.preopen && fd.host >= 0) ::close(fd.host);
  state.fds.clear();
}

const std::map<std::string, HostDef>& wasiFunctions() {
  static const std::map<std::string, HostDef> table = [] {
    const Type I32 = Type::I32, I64 = Type::I64;
    std::map<std::string, HostDef> t;
    t["args_sizes_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                             uint32_t size = 0;
                             for (const auto& a : s.config.args) size += static_cast<uint32_t>(a.size() + 1);
                             if (!store(s, u32(p, 0), static_cast<uint32_t>(s.config.args.size())) ||
                                 !store(s, u32(p, 1), size))
                               return answer(r, kFault);
                             return answer(r, kSuccess);
                           }};
    t["args_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                       return answer(r, writeStrings(s, s.config.args, u32(p, 0), u32(p, 1)));
                     }};
    t["environ_sizes_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                                if (!store(s, u32(p, 0), uint32_t{0}) || !store(s, u32(p, 1), uint32_t{0}))
                                  return answer(r, kFault);
                                return answer(r, kSuccess);
                              }};
    t["environ_get"] = {{I32, I32}, {I32},
                        [](State&, const Values&, Values& r, Trap::Ptr*) { return answer(r, kSuccess); }};
    t["clock_res_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                            clockid_t id;
                            timespec ts{};
                            if (!clockId(u32(p, 0), id)) return answer(r, kInval);
                            if (::clock_getres(id, &ts) != 0) return answer(r, fromErrno(errno));
                            uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
                            return answer(r, store(s, u32(p, 1), ns) ? kSuccess : kFault);
                          }};
    t["clock_time_get"] = {{I32, I64, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                             clockid_t id;
                             timespec ts{};
                             if (!clockId(u32(p, 0), id)) return answer(r, kInval);
                             if (::clock_gettime(id, &ts) != 0) return answer(r, fromErrno(errno));
                             uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
                             return answer(r, store(s, u32(p, 2), ns) ? kSuccess : kFault);
                           }};
    t["random_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                         uint8_t* buf = s.at(u32(p, 0), u32(p, 1));
                         if (!buf) return answer(r, kFault);
                         for (size_t done = 0, n = u32(p, 1); done < n;) {
                           ssize_t got = ::getrandom(buf + done, n - done, 0);
                           if (got < 0 && errno != EINTR) return answer(r, kIo);
                           if (got > 0) done += static_cast<size_t>(got);
                         }
                         return answer(r, kSuccess);
                       }};
    t["proc_exit"] = {{I32}, {}, [](State& s, const Values& p, Values&, Trap::Ptr* trap) {
                        s.exited = true;
                        s.exitCode = u32(p, 0);
                        return s.trap(trap, "proc_exit");
                      }};
    t["sched_yield"] = {{}, {I32}, [](State&, const Values&, Values& r, Trap::Ptr*) { return answer(r, kSuccess); }};
    t["fd_write"] = {{I32, I32, I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                       uint32_t fd = u32(p, 0);
                       if (fd != 1 && fd != 2) return answer(r, kBadf);
                       std::vector<iovec> iov;
                       if (!iovecs(s, u32(p, 1), u32(p, 2), iov)) return answer(r, kFault);
                       uint64_t total = 0;
                       for (const auto& v : iov) {
                         total += v.iov_len;
                         uint64_t room = s.config.limits.fdOutputBytes - std::min(s.fdBytes, s.config.limits.fdOutputBytes);
                         uint64_t take = std::min<uint64_t>(room, v.iov_len);
                         s.pending[fd].append(static_cast<const char*>(v.iov_base), take);
                         s.fdBytes += take;
                         if (take < v.iov_len && !s.fdDropped) {
                           s.fdDropped = true;
                           emitLines(s, fd, true);
                           s.host.log(Level::Debug, "plugin output beyond " +
                                                        std::to_string(s.config.limits.fdOutputBytes) +
                                                        " bytes dropped");
                         }
                       }
                       emitLines(s, fd, false);
                       // Reported as written in full, so a module never spins on a dropped tail.
                       return answer(r, store(s, u32(p, 3), static_cast<uint32_t>(total)) ? kSuccess : kFault);
                     }};
    t["fd_read"] = {{I32, I32, I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                      uint32_t fd = u32(p, 0);
                      std::vector<iovec> iov;
                      if (!iovecs(s, u32(p, 1), u32(p, 2), iov)) return answer(r, kFault);
                      if (fd == 0) return answer(r, store(s, u32(p, 3), uint32_t{0}) ? kSuccess : kFault);
                      State::Fd* f = lookup(s, fd);
                      if (!f) return answer(r, kBadf);
                      if (f->directory) return answer(r, kIsdir);
                      ssize_t n = ::readv(f->host, iov.data(), static_cast<int>(iov.size()));
                      if (n < 0) return answer(r, fromErrno(errno));
                      return answer(r, store(s, u32(p, 3), static_cast<uint32_t>(n)) ? kSuccess : kFault);
                    }};
    t["fd_pread"] = {{I32, I32, I32, I64, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                       State::Fd* f = lookup(s, u32(p, 0));
                       if (!f) return answer(r, kBadf);
                       if (f->directory) return answer(r, kIsdir);
                       std::vector<iovec> iov;
                       if (!iovecs(s, u32(p, 1), u32(p, 2), iov)) return answer(r, kFault);
                       ssize_t n = ::preadv(f->host, iov.data(), static_cast<int>(iov.size()),
                                            static_cast<off_t>(u64(p, 3)));
                       if (n < 0) return answer(r, fromErrno(errno));
                       return answer(r, store(s, u32(p, 4), static_cast<uint32_t>(n)) ? kSuccess : kFault);
                     }};
    t["fd_close"] = {{I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                       uint32_t fd = u32(p, 0);
                       if (fd <= 2) return answer(r, kSuccess);
                       auto it = s.fds.find(fd);
                       if (it == s.fds.end()) return answer(r, kBadf);
                       if (!it->second.preopen) ::close(it->second.host);
                       s.fds.erase(it);
                       return answer(r, kSuccess);
                     }};
    t["fd_seek"] = {{I32, I64, I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                      State::Fd* f = lookup(s, u32(p, 0));
                      if (!f) return answer(r, u32(p, 0) <= 2 ? kSpipe : kBadf);
                      if (f->directory) return answer(r, kIsdir);
                      static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
                      if (u32(p, 2) > 2) return answer(r, kInval);
                      off_t at = ::lseek(f->host, static_cast<off_t>(u64(p, 1)), whence[u32(p, 2)]);
                      if (at < 0) return answer(r, fromErrno(errno));
                      return answer(r, store(s, u32(p, 3), static_cast<uint64_t>(at)) ? kSuccess : kFault);
                    }};
    t["fd_tell"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                      State::Fd* f = lookup(s, u32(p, 0));
                      if (!f) return answer(r, u32(p, 0) <= 2 ? kSpipe : kBadf);
                      off_t at = ::lseek(f->host, 0, SEEK_CUR);
                      if (at < 0) return answer(r, fromErrno(errno));
                      return answer(r, store(s, u32(p, 1), static_cast<uint64_t>(at)) ? kSuccess : kFault);
                    }};
    t["fd_fdstat_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                            uint32_t fd = u32(p, 0);
                            uint8_t type;
                            uint64_t rights = 0, inheriting = 0;
                            if (fd <= 2) {
                              type = kChar;
                              rights = fd == 0 ? bit(1) : kWriteRight;
                            } else if (State::Fd* f = lookup(s, fd)) {
                              type = f->directory ? kDirectory : kRegular;
                              rights = f->directory ? kDirRights : kFileRights;
                              inheriting = f->directory ? (kDirRights | kFileRights) : 0;
                            } else {
                              return answer(r, kBadf);
                            }
                            uint8_t* out = s.at(u32(p, 1), 24);
                            if (!out) return answer(r, kFault);
                            std::memset(out, 0, 24);
                            out[0] = type;
                            std::memcpy(out + 8, &rights, 8);
                            std::memcpy(out + 16, &inheriting, 8);
                            return answer(r, kSuccess);
                          }};
    t["fd_fdstat_set_flags"] = {{I32, I32}, {I32},
                                [](State&, const Values&, Values& r, Trap::Ptr*) { return answer(r, kNotsup); }};
    t["fd_filestat_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                              struct stat st{};
                              uint32_t fd = u32(p, 0);
                              if (fd <= 2) {
                                st.st_mode = S_IFCHR;
                              } else if (State::Fd* f = lookup(s, fd)) {
                                if (::fstat(f->host, &st) != 0) return answer(r, fromErrno(errno));
                              } else {
                                return answer(r, kBadf);
                              }
                              return answer(r, writeFilestat(s, u32(p, 1), st) ? kSuccess : kFault);
                            }};
    t["fd_prestat_get"] = {{I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                             State::Fd* f = lookup(s, u32(p, 0));
                             if (!f || !f->preopen) return answer(r, kBadf);
                             uint8_t* out = s.at(u32(p, 1), 8);
                             if (!out) return answer(r, kFault);
                             std::memset(out, 0, 8);
                             uint32_t len = static_cast<uint32_t>(f->preopen->size());
                             std::memcpy(out + 4, &len, 4);
                             return answer(r, kSuccess);
                           }};
    t["fd_prestat_dir_name"] = {{I32, I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                                  State::Fd* f = lookup(s, u32(p, 0));
                                  if (!f || !f->preopen) return answer(r, kBadf);
                                  if (u32(p, 2) < f->preopen->size()) return answer(r, kNametoolong);
                                  uint8_t* out = s.at(u32(p, 1), f->preopen->size());
                                  if (!out) return answer(r, kFault);
                                  std::memcpy(out, f->preopen->data(), f->preopen->size());
                                  return answer(r, kSuccess);
                                }};
    t["fd_readdir"] = {{I32, I32, I32, I64, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                         State::Fd* f = lookup(s, u32(p, 0));
                         if (!f) return answer(r, kBadf);
                         if (!f->directory) return answer(r, kNotdir);
                         int copy = ::openat(f->host, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                         if (copy < 0) return answer(r, fromErrno(errno));
                         DIR* dir = ::fdopendir(copy);
                         if (!dir) {
                           ::close(copy);
                           return answer(r, fromErrno(errno));
                         }
                         struct Entry {
                           std::string name;
                           uint64_t ino;
                           uint8_t type;
                         };
                         std::vector<Entry> entries;
                         while (dirent* d = ::readdir(dir)) {
                           uint8_t type = kUnknown;
                           switch (d->d_type) {
                             case DT_DIR: type = kDirectory; break;
                             case DT_REG: type = kRegular; break;
                             case DT_LNK: type = kSymlink; break;
                             case DT_CHR: type = kChar; break;
                             case DT_BLK: type = kBlock; break;
                             case DT_SOCK: type = kSocket; break;
                             default: break;
                           }
                           entries.push_back({d->d_name, d->d_ino, type});
                         }
                         ::closedir(dir);
                         // Sorted, so that a cookie stays valid between calls.
                         std::sort(entries.begin(), entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
                         uint32_t buf = u32(p, 1), len = u32(p, 2);
                         uint8_t* out = s.at(buf, len);
                         if (!out) return answer(r, kFault);
                         uint64_t used = 0;
                         for (uint64_t i = u64(p, 3); i < entries.size() && used < len; ++i) {
                           uint8_t head[24] = {};
                           uint64_t next = i + 1;
                           uint32_t namlen = static_cast<uint32_t>(entries[i].name.size());
                           std::memcpy(head, &next, 8);
                           std::memcpy(head + 8, &entries[i].ino, 8);
                           std::memcpy(head + 16, &namlen, 4);
                           head[20] = entries[i].type;
                           std::string record(reinterpret_cast<char*>(head), 24);
                           record += entries[i].name;
                           // A record that does not fit is cut: a full buffer tells the module to call again.
                           uint64_t take = std::min<uint64_t>(record.size(), len - used);
                           std::memcpy(out + used, record.data(), take);
                           used += take;
                         }
                         return answer(r, store(s, u32(p, 4), static_cast<uint32_t>(used)) ? kSuccess : kFault);
                       }};
    t["path_open"] = {{I32, I32, I32, I32, I32, I64, I64, I32, I32}, {I32},
                      [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                        State::Fd* dir = lookup(s, u32(p, 0));
                        if (!dir) return answer(r, kBadf);
                        if (!dir->directory) return answer(r, kNotdir);
                        std::string path;
                        if (!guestPath(s, u32(p, 2), u32(p, 3), path)) return answer(r, kInval);
                        uint32_t oflags = u32(p, 4), fdflags = u32(p, 7);
                        // creat, trunc; append, dsync, sync: the mounts are read-only.
                        if ((oflags & (1 | 8)) || (fdflags & (1 | 2 | 16))) return answer(r, kRofs);
                        uint64_t flags = O_RDONLY;
                        if (oflags & 2) flags |= O_DIRECTORY;
                        if (!(u32(p, 1) & 1)) flags |= O_NOFOLLOW;
                        int host = openBeneath(dir->host, path, flags);
                        if (host < 0) return answer(r, fromErrno(errno));
                        struct stat st{};
                        ::fstat(host, &st);
                        if (!store(s, u32(p, 8), s.nextFd)) {
                          ::close(host);
                          return answer(r, kFault);
                        }
                        State::Fd fd;
                        fd.host = host;
                        fd.directory = S_ISDIR(st.st_mode);
                        s.fds[s.nextFd++] = fd;
                        return answer(r, kSuccess);
                      }};
    t["path_filestat_get"] = {{I32, I32, I32, I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                                State::Fd* dir = lookup(s, u32(p, 0));
                                if (!dir) return answer(r, kBadf);
                                std::string path;
                                if (!guestPath(s, u32(p, 2), u32(p, 3), path)) return answer(r, kInval);
                                uint64_t flags = O_PATH;
                                if (!(u32(p, 1) & 1)) flags |= O_NOFOLLOW;
                                int host = openBeneath(dir->host, path, flags);
                                if (host < 0) return answer(r, fromErrno(errno));
                                struct stat st{};
                                int rc = ::fstat(host, &st);
                                int e = errno;
                                ::close(host);
                                if (rc != 0) return answer(r, fromErrno(e));
                                return answer(r, writeFilestat(s, u32(p, 4), st) ? kSuccess : kFault);
                              }};
    t["path_readlink"] = {{I32, I32, I32, I32, I32, I32}, {I32}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                            State::Fd* dir = lookup(s, u32(p, 0));
                            if (!dir) return answer(r, kBadf);
                            std::string path;
                            if (!guestPath(s, u32(p, 1), u32(p, 2), path)) return answer(r, kInval);
                            // The link itself is opened beneath the directory; its target is only read.
                            int link = openBeneath(dir->host, path, O_PATH | O_NOFOLLOW);
                            if (link < 0) return answer(r, fromErrno(errno));
                            char target[4096];
                            ssize_t n = ::readlinkat(link, "", target, sizeof target);
                            int e = errno;
                            ::close(link);
                            if (n < 0) return answer(r, e == ENOENT ? kInval : fromErrno(e));
                            uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(n), u32(p, 4));
                            uint8_t* out = s.at(u32(p, 3), len);
                            if (!out) return answer(r, kFault);
                            std::memcpy(out, target, len);
                            return answer(r, store(s, u32(p, 5), len) ? kSuccess : kFault);
                          }};
    return t;
  }();
  return table;
}

HostDef missingWasi(const std::string& name, const interp::FuncType& type) {
  static const std::set<std::string> writes = {
      "fd_allocate", "fd_filestat_set_size", "fd_filestat_set_times", "fd_pwrite", "path_create_directory",
      "path_filestat_set_times", "path_link", "path_remove_directory", "path_rename", "path_symlink",
      "path_unlink_file"};
  uint32_t errnoValue = writes.count(name) ? kRofs : kNosys;
  bool errnoResult = type.results.size() == 1 && type.results[0] == Type::I32;
  return {type.params, type.results,
          [name, errnoResult, errnoValue](State& s, const Values&, Values& r, Trap::Ptr* trap) {
            if (!errnoResult) return s.trap(trap, "unsupported WASI function " + name);
            return answer(r, errnoValue);
          }};
}

}  // namespace korvatine::wasm::engine
