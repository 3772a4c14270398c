#include "test_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

OwnedImage::OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, uint8_t fill) {
    img.width = width;
    img.height = height;
    img.bpp = bpp;
    const size_t n = size_t(width) * height * bpp;
    img.data = static_cast<uint8_t*>(malloc(n ? n : 1));
    memset(img.data, fill, n);
}

OwnedImage::OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, const std::vector<uint8_t>& bytes)
    : OwnedImage(width, height, bpp) {
    if (bytes.size() != size_t(width) * height * bpp) throw std::invalid_argument("image byte count");
    if (!bytes.empty()) memcpy(img.data, bytes.data(), bytes.size());
}

OwnedImage::~OwnedImage() { free(img.data); }


std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

std::vector<std::pair<uint32_t, uint32_t>> sweepShapes() {
    std::vector<std::pair<uint32_t, uint32_t>> shapes;
    for (uint32_t h = 1; h <= 24; h++)
        for (uint32_t w = 1; w <= 24; w++) shapes.emplace_back(w, h);
    for (const auto& s : {std::pair<uint32_t, uint32_t>{300, 1}, {1, 300}, {257, 1}, {1, 257}, {97, 61}, {300, 7}})
        shapes.push_back(s);
    return shapes;
}

std::vector<uint8_t> imageBytes(const Image& img) {
    return std::vector<uint8_t>(img.data, img.data + size_t(img.width) * img.height * img.bpp);
}

static std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
}

ProgramRun runProgram(const std::vector<std::string>& args, const std::string& cwd) {
    char outName[] = "/tmp/strevik-out-XXXXXX";
    char errName[] = "/tmp/strevik-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    unlink(outName);
    unlink(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(outFd, 1);
        dup2(errFd, 2);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> argv;
        std::string bin = STREVIK_BIN;
        argv.push_back(bin.data());
        std::vector<std::string> copies(args);
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    run.out = drain(outFd);
    run.err = drain(errFd);
    close(outFd);
    close(errFd);
    return run;
}

TempDir::TempDir() {
    char name[] = "/tmp/strevik-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
        // Nothing useful to do in a destructor; the directory is under /tmp.
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string shellOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    pclose(pipe);
    return text;
}

GuardedBytes::GuardedBytes(size_t bytes, bool endAtGuard) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = bytes ? (bytes + page - 1) / page : 1;
    length_ = (dataPages + 2) * page;
    void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(map);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + (dataPages + 1) * page, page, PROT_NONE);
    data = endAtGuard ? base_ + (dataPages + 1) * page - bytes : base_ + page;
    if (bytes == 0) data = base_;
}

GuardedBytes::~GuardedBytes() { munmap(base_, length_); }

SentinelCopy::SentinelCopy(const std::string& object) {
    if (shellOutput("command -v objcopy g++").empty()) {
        error = "objcopy or g++ not found";
        return;
    }
    writeFile(dir_.file("sentinel.cpp"),
              "#include <stdlib.h>\n#include <string.h>\n"
              "extern \"C\" int sentinelFailNext = 0;\n"
              "extern \"C\" void* sentinelMalloc(size_t n) {\n"
              "  if (sentinelFailNext) { sentinelFailNext = 0; return 0; }\n"
              "  void* p = malloc(n); if (p) memset(p, 0xa5, n); return p;\n}\n");
    const std::string command = "objcopy --redefine-sym malloc=sentinelMalloc '" + object + "' '" +
                                dir_.file("kernel.o") + "' && g++ -shared -fPIC -o '" + dir_.file("kernel.so") +
                                "' '" + dir_.file("kernel.o") + "' '" + dir_.file("sentinel.cpp") +
                                "' 2>&1 && echo BUILT";
    const std::string out = shellOutput(command);
    if (out.find("BUILT") == std::string::npos) {
        error = "building the sentinel copy failed: " + out;
        return;
    }
    handle_ = dlopen(dir_.file("kernel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error = dlerror();
        return;
    }
    failNext_ = static_cast<int*>(dlsym(handle_, "sentinelFailNext"));
}

void* SentinelCopy::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::string kernelObjectPath(const std::string& module) {
    const std::string suffix = "/" + module + ".cpp.o";
    std::istringstream list(KERNEL_OBJECTS);
    for (std::string path; std::getline(list, path, ':');) {
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return path;
        }
    }
    return "";
}

SentinelCopy& sentinelCopyOf(const std::string& module) {
    static std::map<std::string, std::unique_ptr<SentinelCopy>> copies;
    std::unique_ptr<SentinelCopy>& copy = copies[module];
    if (!copy) {
        const std::string object = module == "Convokern" ? std::string(CONVOKERN_OBJECT) : kernelObjectPath(module);
        copy = std::make_unique<SentinelCopy>(object);
    }
    return *copy;
}

::testing::AssertionResult sameImages(const Image& expected, const Image& actual, const std::string& what) {
    const std::string shape = std::to_string(expected.width) + "x" + std::to_string(expected.height);
    if (expected.width != actual.width || expected.height != actual.height || expected.bpp != actual.bpp) {
        return ::testing::AssertionFailure() << what << ": format " << actual.width << "x" << actual.height << "x"
                                             << int(actual.bpp) << ", expected " << shape << "x" << int(expected.bpp);
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << what << " (" << shape << "):";
    size_t differing = 0;
    for (uint32_t y = 0; y < expected.height; y++) {
        for (uint32_t x = 0; x < expected.width; x++) {
            const size_t i = size_t(y) * expected.width + x;
            if (expected.data[i] == actual.data[i]) continue;
            if (++differing <= 5) {
                result << " (" << x << ", " << y << ") " << int(actual.data[i]) << " expected "
                       << int(expected.data[i]) << ";";
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return result << " " << differing << " pixels differ";
}

StdoutCapture::StdoutCapture() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
}

std::string StdoutCapture::finish() {
    if (file_ == nullptr) return text_;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    fclose(file_);
    file_ = nullptr;
    return text_;
}

// ---------------------------------------------------------------- vectorised stages and their kernels

#include <math.h>

uint8_t grayKernelRule(const uint8_t* pixel) {
    int sum = 0;
    for (int c = 0; c < 3; c++) sum += int(nearbyintf(float(pixel[c]) / 3.0f));
    return uint8_t(sum);
}

uint8_t thresholdKernelRule(uint8_t value, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh) {
    if (value > high) return vHigh;
    if (value > low) return vlow;
    return 0;
}

::testing::AssertionResult kernelWrote(const Image& out, const Image& src, uint32_t end, const PixelRule& rule,
                                       PastKernel past, const std::string& what) {
    if (out.data == nullptr) return ::testing::AssertionFailure() << what << ": no output data";
    // The expected image takes src's shape, so sameImages also checks the format.
    OwnedImage expected(src.width, src.height, 1);
    const size_t pixels = size_t(src.width) * src.height;
    for (size_t i = 0; i < pixels; i++) {
        if (i < end) expected.img.data[i] = rule(i);
        else expected.img.data[i] = past == PastKernel::Sentinel ? kSentinelByte : out.data[i];
    }
    const std::string part = end == 0 ? "nothing written by the kernel"
                                      : "pixels before " + std::to_string(end) + " by the kernel rule";
    return sameImages(expected.img, out,
                      what + " (" + part + (past == PastKernel::Sentinel ? ", the rest unwritten)" : ")"));
}

::testing::AssertionResult twinsAgree(const StageRun& scalar, const StageRun& vectorised,
                                      const std::vector<const Image*>& inputs, const std::string& what,
                                      uint32_t kernelEnd, const PixelRule& kernelRule) {
    std::vector<std::vector<uint8_t>> before;
    for (const Image* input : inputs) before.push_back(imageBytes(*input));
    OwnedImage expected, actual;
    scalar(&expected.img);
    actual.img = Image{12345, 678, 9, nullptr};
    vectorised(&actual.img);
    for (size_t k = 0; k < inputs.size(); k++) {
        if (imageBytes(*inputs[k]) != before[k]) {
            return ::testing::AssertionFailure() << what << ": input " << k << " changed";
        }
    }
    if (actual.img.data == nullptr) return ::testing::AssertionFailure() << what << ": no output data";
    if (kernelEnd == 0) return sameImages(expected.img, actual.img, what);
    if (kernelEnd > size_t(expected.img.width) * expected.img.height) {
        return ::testing::AssertionFailure() << what << ": kernel part of " << kernelEnd << " pixels, past the image";
    }
    for (size_t i = 0; i < kernelEnd; i++) expected.img.data[i] = kernelRule(i);
    return sameImages(expected.img, actual.img,
                      what + ", pixels before " + std::to_string(kernelEnd) + " by the kernel rule");
}

::testing::AssertionResult failedAllocationKeepsFormat(SentinelCopy& copy,
                                                       const std::function<void(const Image*, Image*)>& run,
                                                       uint32_t width, uint32_t height, uint8_t bpp) {
    GuardedBytes nothing(0, true);
    const Image src{width, height, bpp, nothing.data};
    // Junk data that a kernel forgetting to clear it would leave behind.
    Image dst{0, 0, 0, reinterpret_cast<uint8_t*>(&copy)};
    copy.failNextAllocation();
    run(&src, &dst);
    if (dst.data != nullptr || dst.width != width || dst.height != height || dst.bpp != 1) {
        return ::testing::AssertionFailure() << "after a failed allocation: " << dst.width << "x" << dst.height << "x"
                                             << int(dst.bpp) << ", data " << (dst.data ? "not null" : "null")
                                             << "; expected " << width << "x" << height << "x1, data null";
    }
    return ::testing::AssertionSuccess();
}
