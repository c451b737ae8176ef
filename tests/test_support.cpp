// The helpers of test_support.h: failure checks, hex, files and folders,
// shell commands, child processes and resource limits.
#include "test_support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "convert.h"

namespace testing_support {

void expectFailure(const std::function<void()>& action, std::string_view text,
                   std::source_location where) {
  std::string outcome;
  try {
    action();
    outcome = "no failure";
  } catch (const convert::ConversionError& e) {
    if (e.what() == text) {
      return;
    }
    outcome = std::string("ConversionError \"") + e.what() + "\"";
  } catch (const std::exception& e) {
    outcome = std::string("another exception: \"") + e.what() + "\"";
  }
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "expected ConversionError \"" << text << "\"\n     got " << outcome;
}

void expectOutcome(const std::function<void()>& action, std::string_view expected,
                   std::source_location where) {
  if (expected != "ok") {
    expectFailure(action, expected, where);
    return;
  }
  try {
    action();
  } catch (const std::exception& e) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "expected success\n     got \"" << e.what() << "\"";
  }
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const convert::ConversionError& e) {
    return e.what();
  }
}

Bytes fromHex(std::string_view hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == ':') {
      continue;
    } else {
      throw std::invalid_argument("bad hex digit");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) {
    throw std::invalid_argument("odd hex length");
  }
  return out;
}

std::string toHex(ByteView bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
  writeFile(path, convert::asBytes(text));
}

std::filesystem::path testdata(const std::string& relative) {
  return std::filesystem::path(TESTDATA_DIR) / relative;
}

int run(const std::string& command, std::string* output) {
#ifdef _WIN32
  FILE* pipe = _popen((command + " 2>&1").c_str(), "r");
#else
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
#endif
  if (pipe == nullptr) {
    return -1;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    text.append(buf, n);
  }
  if (output != nullptr) {
    *output = text;
  }
#ifdef _WIN32
  return _pclose(pipe);
#else
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

#ifndef _WIN32
ResourceLimit::ResourceLimit(int resource, rlim_t soft) : resource_(resource) {
  if (::getrlimit(resource, &saved_) != 0) {
    throw std::runtime_error("getrlimit failed");
  }
  struct rlimit lowered = saved_;
  lowered.rlim_cur = std::min(saved_.rlim_cur, soft);
  if (::setrlimit(resource, &lowered) != 0) {
    throw std::runtime_error("setrlimit failed");
  }
}

ResourceLimit::~ResourceLimit() {
  ::setrlimit(resource_, &saved_);
}
#endif

std::set<std::string> entriesOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

#ifndef _WIN32
namespace {

// The process's current virtual size in bytes, from /proc/self/statm.
size_t virtualSize() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void writeAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ChildOutcome runInChild(const std::function<std::string()>& body, size_t addressSpace) {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    close(fds[0]);
    if (addressSpace != 0) {
      const rlimit limit{virtualSize() + addressSpace, RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    }
    writeAllTo(fds[1], text);
    _exit(0);
  }
  close(fds[1]);
  ChildOutcome outcome;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    outcome.text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  rusage usage{};
  wait4(pid, &outcome.status, 0, &usage);
  outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}
#endif

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp here; create_directory reports whether it made the folder,
  // so a name that is taken is simply drawn again.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           ("pfxpack-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no free name for a temporary folder");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "pfxpack-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
