/*
 * Gives the tests their inputs, expected results and comparisons for image stages and SIMD
 * kernels. Inputs come as malloc'd images and kernels, or as blocks at a chosen alignment or
 * against protected pages. Expected values come from scalar reference functions that repeat each
 * rule with its roundings, and sameElements turns differences into gtest results naming
 * coordinates. Kernels that allocate their own output can run from a SentinelCopy, a shared
 * library in which malloc is replaced, so tests can see unwritten bytes and force a failed
 * allocation. sentinelCopyOf caches those copies per module, and the flags set through them act on
 * the next allocation.
 */
#include "test_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "CpuFeatures.h"

// The product is formed in size_t, so large dimensions do not wrap at 32 bits. A zero-sized image
// still gets a one-byte block, which keeps a non-null data pointer for empty shapes.
OwnedImage::OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, uint8_t fill) {
    img.width = width;
    img.height = height;
    img.bpp = bpp;
    const size_t n = size_t(width) * height * bpp;
    img.data = static_cast<uint8_t*>(malloc(n ? n : 1));
    memset(img.data, fill, n);
}

// The delegated constructor has finished by the time the size is checked, so a throw here still
// runs the destructor and frees the buffer.
OwnedImage::OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, const std::vector<uint8_t>& bytes)
    : OwnedImage(width, height, bpp) {
    if (bytes.size() != size_t(width) * height * bpp) throw std::invalid_argument("image byte count");
    if (!bytes.empty()) memcpy(img.data, bytes.data(), bytes.size());
}

// Also frees whatever a stage has stored in img.data, so a stage filling an empty record must hand
// over a malloc'd block or null.
OwnedImage::~OwnedImage() { free(img.data); }


// Only the exact value "1" counts; unset, empty or "true" all give false.
bool underEmulation() {
    const char* flag = getenv("STREVIK_UNDER_EMULATION");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

// mt19937's sequence is fixed by the C++ standard, so a seed names the same bytes on every
// platform. Each byte is the low 8 bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Gives 24 * 24 = 576 small shapes and then 6 larger ones, as (width, height) pairs.
// forEachSweepImage advances its seed by one per shape, so reordering this list changes the bytes
// each shape is tested with.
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

// Reads from the descriptor's current offset to end of file, so the caller must rewind first.
static std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
}

// The child writes to temporary files rather than pipes, so it cannot block on a full pipe however
// much it prints to either stream, and the parent can simply wait before reading.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& cwd) {
    char outName[] = "/tmp/strevik-out-XXXXXX";
    char errName[] = "/tmp/strevik-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    // Unlinking at once removes only the names; the open descriptors keep the files alive until
    // they are closed, so nothing stays behind in /tmp.
    unlink(outName);
    unlink(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit so that it neither runs the test program's exit handlers
        // nor flushes stdio buffers inherited from it. Status 126 means the directory could not be
        // entered, 127 that the program could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(outFd, 1);
        dup2(errFd, 2);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> argv;
        std::string bin = STREVIK_BIN;
        argv.push_back(bin.data());
        // execv wants mutable char pointers and a null terminator. The pointers refer into these
        // copies, which therefore must not be changed after argv is filled.
        std::vector<std::string> copies(args);
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun run;
    // A normal exit passes its code through; death by signal 11, for example, gives 139.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // The child's descriptors share their file offset with these, so after its writes the offset
    // stands at the end and drain would read nothing without the rewind.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    run.out = drain(outFd);
    run.err = drain(errFd);
    close(outFd);
    close(errFd);
    return run;
}

// mkdtemp replaces the X's in place, which is why the name is a writable array and path is set
// only afterwards.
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

// A file that cannot be opened gives an empty string, just as an empty file does; fileExists tells
// the two apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier content. The stream's destructor flushes and closes, so the bytes can be
// read back once this returns.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// True for whatever stat can reach, directories included.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The command's exit status is dropped and its standard error is not captured, so a caller that
// needs either must put it into the output, as buildSentinelCopy does with its BUILT marker. A
// pipe that cannot be opened gives an empty string.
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

// Rounds the size up to whole pages and adds one guard page at each end. With 4096-byte pages,
// 5000 bytes need 2 data pages and 4 in all; ending at the guard, data lies at 12288 - 5000 = 7288
// from the base, so the first byte past the block faults.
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
    // An empty block still maps one data page, but data is moved onto the front guard page so that
    // even a single read faults.
    if (bytes == 0) data = base_;
}

GuardedBytes::~GuardedBytes() { munmap(base_, length_); }

PlacedBytes::PlacedBytes(const std::vector<uint8_t>& bytes, uint32_t offset) {
    block_ = static_cast<uint8_t*>(malloc(bytes.size() + 128));
    if (block_ == nullptr) abort();
    // Skips to the next 64-byte boundary, then adds the offset. A block at 16 past a boundary with
    // offset 5 is advanced by 48 + 5 = 53. The two parts are at most 63 each, 126 together, which
    // the 128 spare bytes cover.
    data = block_ + (64 - uintptr_t(block_) % 64) % 64 + offset % 64;
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
}

namespace {

// Builds the sentinel copy of `object` as the shared library `library`,
// working in `dir`; empty on success, otherwise why it failed.
std::string buildSentinelCopy(const std::string& object, const TempDir& dir, const std::string& library) {
    if (shellOutput("command -v objcopy g++").empty()) return "objcopy or g++ not found";
    // A placed block lies in a larger one, whose address is kept in the 8
    // bytes before it (16 at least follow the larger block's start).
    writeFile(dir.file("sentinel.cpp"),
              "#include <stdint.h>\n#include <stdlib.h>\n#include <string.h>\n"
              "extern \"C\" { int sentinelFailNext = 0; int sentinelPlaceNext = -1; }\n"
              "extern \"C\" void* sentinelMalloc(size_t n) {\n"
              "  if (sentinelFailNext) { sentinelFailNext = 0; return 0; }\n"
              "  if (sentinelPlaceNext >= 0) {\n"
              "    char* raw = (char*)malloc(n + 128); if (!raw) return 0;\n"
              "    char* p = raw + 16 + (64 - (uintptr_t(raw) + 16) % 64) % 64 + sentinelPlaceNext;\n"
              "    sentinelPlaceNext = -1; memcpy(p - 8, &raw, 8); memset(p, 0xa5, n); return p;\n"
              "  }\n"
              "  void* p = malloc(n); if (p) memset(p, 0xa5, n); return p;\n}\n"
              "extern \"C\" void sentinelReleasePlaced(void* p) {\n"
              "  void* raw; memcpy(&raw, (char*)p - 8, 8); free(raw);\n}\n");
    // Renaming the object's malloc reference makes it bind to sentinelMalloc in the same library.
    // Both request flags are one-shot: the allocator resets each when it acts on it, and it looks
    // at the failure flag first, so a requested placement stays pending through a forced failure.
    // The extern "C" names stay unmangled for objcopy and dlsym.
    const std::string command = "objcopy --redefine-sym malloc=sentinelMalloc '" + object + "' '" +
                                dir.file("kernel.o") + "' && g++ -shared -fPIC -o '" + library + "' '" +
                                dir.file("kernel.o") + "' '" + dir.file("sentinel.cpp") + "' 2>&1 && echo BUILT";
    const std::string out = shellOutput(command);
    // BUILT is echoed only when both objcopy and g++ succeed. Compiler warnings may stand in the
    // output beside it without counting as failure.
    if (out.find("BUILT") == std::string::npos) return "building the sentinel copy failed: " + out;
    return "";
}

// Where the sentinel copy of `object` is kept in the folder `copies`.
std::string keptSentinelCopy(const std::string& copies, const std::string& object) {
    // "/build/Threshold_asm.cpp.o" becomes "Threshold_asm.cpp.o.so" in the folder. Without a slash
    // rfind gives npos, and adding 1 wraps to 0, so the whole name is used. The writer and the
    // loader both build the path here and must agree on it.
    return copies + "/" + object.substr(object.rfind('/') + 1) + ".so";
}

// The emulated run has no compiler, so its sentinel copies are made on the
// host beforehand: with STREVIK_MAKE_SENTINEL_COPIES=DIR a test program
// builds the copy of every kernel object into DIR and exits (status 1 when
// one fails), and with STREVIK_SENTINEL_COPIES=DIR the copies are loaded
// from there.
const bool kSentinelCopiesMade = [] {
    // Runs during static initialisation, so with the variable set the process exits before any
    // test starts; otherwise the constant is just false.
    const char* copies = getenv("STREVIK_MAKE_SENTINEL_COPIES");
    if (copies == nullptr) return false;
    for (const std::string& object : kernelObjectPaths()) {
        TempDir dir;
        const std::string error = buildSentinelCopy(object, dir, keptSentinelCopy(copies, object));
        if (!error.empty()) {
            fprintf(stderr, "%s: %s\n", object.c_str(), error.c_str());
            exit(1);
        }
    }
    exit(0);
}();

}  // namespace

// A kept copy is used when its file exists; otherwise one is built in this object's own temporary
// directory. On failure error is set and the handle and flag pointers stay null, so callers must
// check error before asking for a failed or placed allocation.
SentinelCopy::SentinelCopy(const std::string& object) {
    std::string library = dir_.file("kernel.so");
    const char* copies = getenv("STREVIK_SENTINEL_COPIES");
    if (copies != nullptr && fileExists(keptSentinelCopy(copies, object))) {
        library = keptSentinelCopy(copies, object);
    } else {
        error = buildSentinelCopy(object, dir_, library);
        if (!error.empty()) return;
    }
    // RTLD_NOW reports an unresolved symbol here, through error, instead of in the middle of a
    // test. RTLD_LOCAL keeps the equally named flags and allocators of several loaded copies from
    // serving one another.
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error = dlerror();
        return;
    }
    // These point at the variables inside the loaded library, so writing through them steers that
    // copy's allocator alone.
    failNext_ = static_cast<int*>(dlsym(handle_, "sentinelFailNext"));
    placeNext_ = static_cast<int*>(dlsym(handle_, "sentinelPlaceNext"));
}

// Null both for an unknown name and for a copy that was not loaded.
void* SentinelCopy::symbol(const std::string& name) const {
    return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}

// The library's release function reads the enclosing block's address from the 8 bytes before the
// given one. An ordinary block has no such address there, so only placed blocks may come here.
void SentinelCopy::releasePlaced(void* block) const {
    const auto release = reinterpret_cast<void (*)(void*)>(symbol("sentinelReleasePlaced"));
    if (release != nullptr && block != nullptr) release(block);
}

std::string kernelObjectPath(const std::string& module) {
    // The leading slash makes the whole file name match: "Threshold_asm" finds
    // ".../Threshold_asm.cpp.o" but not a file whose name merely ends that way. An empty result
    // means no listed object matched.
    const std::string suffix = "/" + module + ".cpp.o";
    std::istringstream list(KERNEL_OBJECTS);
    for (std::string path; std::getline(list, path, ':');) {
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return path;
        }
    }
    return "";
}

std::vector<std::string> kernelObjectPaths() {
    std::vector<std::string> objects;
    std::istringstream list(KERNEL_OBJECTS);
    for (std::string path; std::getline(list, path, ':');) objects.push_back(path);
    return objects;
}

std::vector<std::string> symbolNames(const std::string& nmOutput) {
    std::vector<std::string> names;
    std::istringstream in(nmOutput);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        // Each field overwrites the last, so a line such as "0000 T name" and an undefined
        // symbol's "U name" both yield the name, whatever the number of columns. Blank lines yield
        // nothing.
        for (std::string field; fields >> field;) name = field;
        if (name.empty()) continue;
        if (name.rfind("__asan_", 0) == 0 || name.rfind("__ubsan_", 0) == 0 || name.rfind("__sanitizer_", 0) == 0)
            continue;
        names.push_back(name);
    }
    return names;
}

// Keeps the needed bits that the processor does not report: needing 0b110 with 0b010 present
// leaves 0b100.
std::string missingCpuFeatures(uint32_t needed) { return cpuFeatureList(needed & ~detectCpuFeatures()); }

// Rows this processor cannot run are still returned, with a reason, so their tests show up as
// skipped rather than vanish. The rows point into the implementations table instead of copying it.
std::vector<TableRow> tableRows(RowSet set) {
    std::vector<TableRow> rows;
    const uint8_t first = set == RowSet::Vectorised ? kImplVectorised : kImplVectorised + 1;
    for (uint8_t which = first; which < kImplCount; which++) {
        const Implementation& impl = implementations[which];
        const std::string missing = missingCpuFeatures(impl.cpuFeatures);
        const std::string skipReason =
            missing.empty() ? "" : std::string(impl.name) + " needs " + missing + ", which this processor lacks";
        rows.push_back({impl.name, impl.cpuFeatures, &impl, impl.kernels, skipReason});
    }
    return rows;
}

std::string kernelUnit(const std::string& module, const char* set) {
    // Only the pair "Convokern" and "asm" drops the suffix; "Convokern" with "avx2" gives
    // "Convokern_avx2". sentinelCopyOf relies on the bare name to pick the separately configured
    // object.
    return module == "Convokern" && strcmp(set, "asm") == 0 ? module : module + "_" + set;
}

bool toolAvailable(const char* tool) { return !shellOutput(std::string("command -v ") + tool).empty(); }

SentinelCopy& sentinelCopyOf(const std::string& module) {
    static std::map<std::string, std::unique_ptr<SentinelCopy>> copies;
    // The map owns each copy through a pointer, so returned references stay valid as other modules
    // are added. A copy that failed is kept too: later tests get the same error without another
    // build.
    std::unique_ptr<SentinelCopy>& copy = copies[module];
    if (!copy) {
        const std::string object = module == "Convokern" ? std::string(CONVOKERN_OBJECT) : kernelObjectPath(module);
        copy = std::make_unique<SentinelCopy>(object);
    }
    return *copy;
}

// The element-by-element comparison behind sameImages and sameSums: over the
// pixels of `shape` that `compared` admits, the first few differing ones with
// their coordinates and both values, and the count (`unit`: "pixels", "sums").
template <typename T, typename Admit>
static ::testing::AssertionResult sameElements(const Image& shape, const T* expected, const T* actual,
                                               const std::string& heading, const char* unit, Admit compared) {
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    // The result starts as a failure and gathers text during the scan; it is dropped if no element
    // differs.
    result << heading << ":";
    size_t differing = 0;
    for (uint32_t y = 0; y < shape.height; y++) {
        for (uint32_t x = 0; x < shape.width; x++) {
            const size_t i = size_t(y) * shape.width + x;
            if (expected[i] == actual[i] || !compared(x, y)) continue;
            // Only the first five differences are described, but counting goes on so the message
            // gives the true total. The unary plus below promotes uint8_t to int, which prints a
            // number instead of a character.
            if (++differing <= 5) {
                result << " (" << x << ", " << y << ") " << +actual[i] << " expected " << +expected[i] << ";";
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return result << " " << differing << " " << unit << " differ";
}

::testing::AssertionResult sameImages(const Image& expected, const Image& actual, const std::string& what) {
    const std::string shape = std::to_string(expected.width) + "x" + std::to_string(expected.height);
    // The format must match before any pixel is compared, because sameElements walks both buffers
    // by the expected shape.
    if (expected.width != actual.width || expected.height != actual.height || expected.bpp != actual.bpp) {
        return ::testing::AssertionFailure() << what << ": format " << actual.width << "x" << actual.height << "x"
                                             << int(actual.bpp) << ", expected " << shape << "x" << int(expected.bpp);
    }
    return sameElements(expected, expected.data, actual.data, what + " (" + shape + ")", "pixels",
                        [](uint32_t, uint32_t) { return true; });
}

::testing::AssertionResult hasFormat(const Image& img, uint32_t width, uint32_t height, uint8_t bpp) {
    if (img.width == width && img.height == height && img.bpp == bpp && img.data != nullptr)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "record " << img.width << "x" << img.height << "x" << int(img.bpp)
                                         << (img.data ? "" : " without data") << ", expected " << width << "x"
                                         << height << "x" << int(bpp) << " with data";
}

OwnedKernel::OwnedKernel(const std::vector<float>& packed, KernelLayout layout, float tail)
    : padded_(layout == KernelLayout::Padded) {
    const int size = kernelSide(packed);
    // The size has to be stored before stride() is called, since stride() reads it.
    mat.size = static_cast<uint8_t>(size);
    const int rowLength = stride();
    // For side 5, packed rows are 5 floats and padded rows 4 * (5 / 4) + 4 = 8, three of them
    // tail. The extra float keeps the request above zero even for an empty kernel.
    mat.data = static_cast<float*>(malloc(sizeof(float) * (size_t(size) * rowLength + 1)));
    for (int r = 0; r < size; r++)
        for (int c = 0; c < rowLength; c++) mat.data[r * rowLength + c] = c < size ? packed[r * size + c] : tail;
}

OwnedKernel::~OwnedKernel() { free(mat.data); }

int kernelSide(const std::vector<float>& packed) {
    // 25 weights give side 5; 10 weights round to side 3, whose square is 9, and are rejected.
    const int size = int(lround(sqrt(double(packed.size()))));
    if (size_t(size) * size != packed.size()) throw std::invalid_argument("kernel weights are not square");
    return size;
}

bool insideKernelInterior(const Image& img, int size, uint32_t x, uint32_t y) {
    // The upper bounds add h to the coordinate rather than subtract it from the unsigned width,
    // which would wrap for images narrower than h. Size 5 in a width of 6 leaves columns 2 and 3;
    // size 1 leaves every pixel.
    const uint32_t h = size / 2;
    return x >= h && y >= h && x + h < img.width && y + h < img.height;
}

int16_t referenceConvolution(const Image& img, const std::vector<float>& packed, uint32_t x, uint32_t y) {
    const int size = kernelSide(packed);
    const int h = size / 2;
    const int width = int(img.width);
    const int height = int(img.height);
    float sum = 0.0f;
    for (int my = -h; my <= h; my++) {
        int r = int(y) + my;
        // Row and column are replaced independently, so at (0, 0) a 3x3 kernel's top-left weight
        // reads the centre pixel itself.
        if (r < 0 || r >= height) r = int(y);
        for (int mx = -h; mx <= h; mx++) {
            int c = int(x) + mx;
            if (c < 0 || c >= width) c = int(x);
            const float p = img.data[r * width + c];
            // The product is stored as a float before it is added. Summing in double or in another
            // order would change the last bits and with them some exact comparisons.
            const float product = p * packed[(my + h) * size + (mx + h)];
            sum = sum + product;
        }
    }
    // NaN has to go first: it fails both range checks below, and converting it to an integer is
    // undefined. Truncation comes before the range checks, so 32767.9 gives 32767 and -32768.9
    // gives -32768 without being clamped.
    if (std::isnan(sum)) return 0;
    const float truncated = std::trunc(sum);
    if (truncated > 32767.0f) return 32767;
    if (truncated < -32768.0f) return -32768;
    return static_cast<int16_t>(truncated);
}

std::vector<int16_t> referenceConvolution(const Image& img, const std::vector<float>& packed) {
    std::vector<int16_t> sums;
    for (uint32_t y = 0; y < img.height; y++)
        for (uint32_t x = 0; x < img.width; x++) sums.push_back(referenceConvolution(img, packed, x, y));
    return sums;
}

int16_t emulatedConvokern(const Image& img, const std::vector<float>& packed, uint32_t x, uint32_t y) {
    const int size = kernelSide(packed);
    const int h = size / 2;
    float total = 0.0f;
    for (int r = 0; r < size; r++) {
        // Points at the footprint's leftmost column. Nothing is checked against the borders, so
        // (x, y) must satisfy insideKernelInterior.
        const uint8_t* row = img.data + size_t(y - h + r) * img.width + (x - h);
        float line = 0.0f;
        // Side 5 takes two sections, the second with one real product and three zeros; side 3
        // takes one section with one zero. This matches the padded stride of OwnedKernel.
        for (int s = 0; s <= size / 4; s++) {
            float a[4];
            for (int j = 0; j < 4; j++) {
                const int c = 4 * s + j;
                a[j] = c < size ? packed[r * size + c] * float(row[c]) : 0.0f;
            }
            // The pairing is part of the rule: float addition is not associative, so adding left
            // to right could round differently.
            const float section = (a[0] + a[1]) + (a[2] + a[3]);
            line = line + section;
        }
        total = total + line;
    }
    if (std::isnan(total)) return 0;
    // 2.5 becomes 2 and 3.5 becomes 4, where referenceConvolution truncates to 2 and 3; the two
    // references are therefore not interchangeable.
    const float rounded = nearbyintf(total);  // default rounding mode: ties to even
    if (rounded >= 32767.0f) return 32767;
    if (rounded <= -32768.0f) return -32768;
    return static_cast<int16_t>(rounded);
}

std::vector<int16_t> emulatedConvokern(const Image& img, const std::vector<float>& packed, int16_t frame) {
    const int size = kernelSide(packed);
    std::vector<int16_t> sums;
    for (uint32_t y = 0; y < img.height; y++)
        for (uint32_t x = 0; x < img.width; x++)
            sums.push_back(insideKernelInterior(img, size, x, y) ? emulatedConvokern(img, packed, x, y) : frame);
    return sums;
}

uint8_t sumAsByte(int16_t sum) {
    // Widening before the negation matters for -32768, whose magnitude does not fit int16. A sum
    // of -40 gives 40, and -300 gives 255.
    const int magnitude = sum < 0 ? -int(sum) : int(sum);
    return uint8_t(magnitude > 255 ? 255 : magnitude);
}

float referenceGaussWeight(int32_t x, int32_t y, float sigma) {
    // Each local holds one rounding step, so merging lines or changing a type can move the last
    // bit. For sigma 1 at (1, 0): scale is about 0.159155, q is 0.5, the exponential about
    // 0.606531 and the weight about 0.096532.
    const float squaredSigma = sigma * sigma;
    const double widenedSquare = squaredSigma;
    const double scaleWide = 1.0 / (widenedSquare * 6.283185307179586);
    const float scale = static_cast<float>(scaleWide);
    const int32_t distance = x * x + y * y;
    const float numerator = static_cast<float>(distance);
    const float denominator = squaredSigma + squaredSigma;
    const float q = numerator / denominator;
    const double expWide = pow(2.718281828459045, -static_cast<double>(q));
    const float expTerm = static_cast<float>(expWide);
    return scale * expTerm;
}

std::vector<float> referenceGaussKernel(int size, float sigma) {
    std::vector<float> packed;
    // The side produced is 2 * (size / 2) + 1, so size should be odd: 4 would yield 25 weights.
    // The weights are not rescaled to sum to 1.
    const int h = size / 2;
    for (int y = -h; y <= h; y++)
        for (int x = -h; x <= h; x++) packed.push_back(referenceGaussWeight(x, y, sigma));
    return packed;
}

// Right column minus left: with 10 on the left and 20 on the right the sum is 4 * 10 = 40. Both
// vectors are built during static initialisation, so initialisers in other source files must not
// depend on them.
const std::vector<float> kSobelXWeights = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
const std::vector<float> kSobelYWeights = {-1, -2, -1, 0, 0, 0, 1, 2, 1};

::testing::AssertionResult sameSums(const Image& shape, const int16_t* expected, const int16_t* actual,
                                    const std::string& what, int kernelSize) {
    std::string heading = what + " (" + std::to_string(shape.width) + "x" + std::to_string(shape.height);
    if (kernelSize > 1) heading += ", interior of size " + std::to_string(kernelSize);
    return sameElements(shape, expected, actual, heading + ")", "sums",
                        [&](uint32_t x, uint32_t y) { return insideKernelInterior(shape, kernelSize, x, y); });
}

StdoutCapture::StdoutCapture(FILE* stream) : stream_(stream) {
    // Text buffered before the capture is pushed to the original destination; otherwise it would
    // land in the temporary file. The redirection works on the descriptor, so output that bypasses
    // stdio is captured too.
    fflush(stream_);
    file_ = tmpfile();
    saved_ = dup(fileno(stream_));
    dup2(fileno(file_), fileno(stream_));
}

std::string StdoutCapture::finish() {
    // A null file_ marks a finished capture, so the destructor's call after an explicit finish()
    // does nothing more.
    if (file_ == nullptr) return text_;
    // Must come before the descriptor is restored, or text still buffered would go to the real
    // stream and be missing from the result.
    fflush(stream_);
    dup2(saved_, fileno(stream_));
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

uint8_t grayKernelRule(const uint8_t* pixel) {
    int sum = 0;
    // Rounding each channel separately shows on small values: (1, 1, 1) gives 0 + 0 + 0 = 0 and
    // (2, 2, 2) gives 1 + 1 + 1 = 3. The largest sum is 3 * 85 = 255, so the cast loses nothing.
    for (int c = 0; c < 3; c++) sum += int(nearbyintf(float(pixel[c]) / 3.0f));
    return uint8_t(sum);
}

uint8_t thresholdKernelRule(uint8_t value, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh) {
    // With thresholds 50 and 100, 101 gives vHigh, 100 gives vlow and 50 gives 0. The high test
    // must come first, since values above high normally exceed low as well.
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
        // For unchecked pixels the output's own byte is taken as the expected one, so they always
        // compare equal.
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
    // The inputs are copied before either twin runs, so a change made by either is noticed.
    std::vector<std::vector<uint8_t>> before;
    for (const Image* input : inputs) before.push_back(imageBytes(*input));
    OwnedImage expected, actual;
    scalar(&expected.img);
    // The junk format shows up if the stage leaves a field unset. Data is null, not junk, because
    // OwnedImage frees it and because a missing allocation is then recognised below.
    actual.img = Image{12345, 678, 9, nullptr};
    vectorised(&actual.img);
    for (size_t k = 0; k < inputs.size(); k++) {
        if (imageBytes(*inputs[k]) != before[k]) {
            return ::testing::AssertionFailure() << what << ": input " << k << " changed";
        }
    }
    if (actual.img.data == nullptr) return ::testing::AssertionFailure() << what << ": no output data";
    if (kernelEnd == 0) return sameImages(expected.img, actual.img, what);
    // Checked before the loop below writes kernelEnd bytes into the expected image. With kernelEnd
    // 0 the function has already returned, so the default null rule is never called.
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
    // Zero bytes put the source pointer on an inaccessible page, so a kernel that reads a pixel
    // before checking its allocation faults.
    GuardedBytes nothing(0, true);
    const Image src{width, height, bpp, nothing.data};
    // Junk data that a kernel forgetting to clear it would leave behind.
    Image dst{0, 0, 0, reinterpret_cast<uint8_t*>(&copy)};
    // The request stays armed until the copy's allocator is next called, so run must use a kernel
    // from this same copy, and the copy must have loaded.
    copy.failNextAllocation();
    run(&src, &dst);
    if (dst.data != nullptr || dst.width != width || dst.height != height || dst.bpp != 1) {
        return ::testing::AssertionFailure() << "after a failed allocation: " << dst.width << "x" << dst.height << "x"
                                             << int(dst.bpp) << ", data " << (dst.data ? "not null" : "null")
                                             << "; expected " << width << "x" << height << "x1, data null";
    }
    return ::testing::AssertionSuccess();
}

void PrintTo(const RowFeatures& r, std::ostream* out) { *out << r.row; }

std::vector<RowFeatures> processorsUpToEachRow() {
    std::vector<RowFeatures> rows;
    uint32_t set = 0;
    for (uint8_t which = kImplVectorised; which < kImplCount; which++) {
        // The set accumulates in table order: rows needing bits 1, 2 and 4 yield 1, 3 and 7.
        // Reordering the table therefore changes which processors are modelled.
        set |= implementations[which].cpuFeatures;
        rows.push_back({implementations[which].name, set});
    }
    return rows;
}
