/*
 * Streams mono or stereo audio through libsndfile's virtual I/O, from a file descriptor or a
 * caller's memory buffer. Before libsndfile opens the data, findDataChunk walks the container's
 * chunk list to find where the audio starts and how many bytes the header declares. When that size
 * is a placeholder (0 or all ones), Bytes patches the size field on the fly to the bytes actually
 * present, so the decoder reads to the end of the file. The order is open or openMemory, then
 * repeated read calls until one returns short. After that, shortfallWarning compares what was read
 * with what the header promised. Stderr is silenced during the open.
 */
#include "AudioReader.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Marks builds with the address or thread sanitizer, so that reports can be redirected while
// stderr is silenced.
#define TONIC_SANITIZER_BUILD 1
#endif
#endif
#if !defined(TONIC_SANITIZER_BUILD) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define TONIC_SANITIZER_BUILD 1
#endif
#ifdef TONIC_SANITIZER_BUILD
#include <sanitizer/common_interface_defs.h>
#endif

namespace render
{

// A single process-wide mutex; QuietStderr holds it for its whole lifetime.
std::mutex& stderrLock()
{
    static std::mutex lock;
    return lock;
}

namespace
{

// Frames decoded per libsndfile call; this also sizes the interleaved scratch buffer.
constexpr int readChunkFrames = 4096;
constexpr int maxChunksScanned = 4096; // a header with more chunks than this is not one we can use

// The bytes of the file, from disk or memory, with one header field optionally replaced: the
// placeholder data size, which libsndfile would otherwise take at its word.
struct Bytes
{
    // Exactly one source is used: `memory` when it is set, otherwise the descriptor `fd` is read
    // with pread.
    int fd = -1;
    const unsigned char* memory = nullptr;
    int64_t size = 0;
    // The libsndfile cursor, moved only by vioSeek and vioRead.
    int64_t position = 0;
    int64_t patchOffset = -1;
    unsigned char patch[8] = {};
    int patchLength = 0;

    // Reads the original bytes at `offset`; returns how many were read.
    int64_t readRaw(int64_t offset, void* out, int64_t count) const
    {
        // A read starting outside the data, or a non-positive count, returns 0; a read crossing
        // the end is cut short.
        if (offset < 0 || offset >= size || count <= 0)
            return 0;
        count = std::min(count, size - offset);
        if (memory != nullptr)
        {
            std::memcpy(out, memory + offset, static_cast<size_t>(count));
            return count;
        }
        int64_t done = 0;
        while (done < count)
        {
            // pread leaves the descriptor's offset alone, so reads at arbitrary offsets need no
            // seek. An EINTR is retried; an error or end of file stops with the bytes read so far.
            const auto n = ::pread(fd, static_cast<char*>(out) + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    int64_t read(int64_t offset, void* out, int64_t count) const
    {
        const auto n = readRaw(offset, out, count);
        // Overlays the patch wherever it overlaps the range read. Example: patch at offset 40,
        // length 4, read from 38 with 8 bytes gives `at` 2..5, so output bytes 2 to 5 are
        // replaced.
        for (int i = 0; i < patchLength; ++i)
        {
            const auto at = patchOffset + i - offset;
            if (at >= 0 && at < n)
                static_cast<unsigned char*>(out)[at] = patch[i];
        }
        return n;
    }

    // Reads the original, unpatched bytes, so chunk scanning always sees the header as stored. A
    // short read gives 0.
    uint64_t number(int64_t offset, int length, bool bigEndian) const
    {
        unsigned char b[8] = {};
        if (readRaw(offset, b, length) != length)
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < length; ++i)
            v |= static_cast<uint64_t>(b[bigEndian ? length - 1 - i : i]) << (8 * i);
        return v;
    }

    bool matches(int64_t offset, const void* what, int length) const
    {
        // At most 16 bytes can be compared, enough for the 16-byte identifiers below.
        unsigned char b[16] = {};
        return readRaw(offset, b, length) == length && std::memcmp(b, what, static_cast<size_t>(length)) == 0;
    }
};

// Where a chunked container keeps its audio, as its header declares it.
struct DataChunk
{
    bool found = false;
    int64_t dataOffset = 0;      // first byte of audio
    uint64_t declaredBytes = 0;  // audio bytes the header promises
    int64_t sizeFieldOffset = 0; // the field that declares it
    int sizeFieldLength = 4;     // 4 or 8 bytes
    bool bigEndian = false;      // AIFF and RIFX
    uint64_t sizeFieldExtra = 0; // bytes the field counts besides the audio (chunk headers)
};

const unsigned char w64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                   0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const unsigned char w64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// Walks the chunk list of WAV (RIFF, RIFX, RF64, BW64), AIFF/AIFC and W64 files, without
// recursion and with a bound on the number of chunks.
DataChunk findDataChunk(const Bytes& bytes)
{
    DataChunk d;
    const bool riff = bytes.matches(0, "RIFF", 4) && bytes.matches(8, "WAVE", 4);
    const bool rifx = bytes.matches(0, "RIFX", 4) && bytes.matches(8, "WAVE", 4);
    const bool rf64 =
        (bytes.matches(0, "RF64", 4) || bytes.matches(0, "BW64", 4)) && bytes.matches(8, "WAVE", 4);
    const bool aiff =
        bytes.matches(0, "FORM", 4) && (bytes.matches(8, "AIFF", 4) || bytes.matches(8, "AIFC", 4));
    const bool w64 = bytes.matches(0, w64Riff, 16);
    if (riff || rifx || rf64 || aiff)
    {
        const bool big = rifx || aiff;
        // Position of the 64-bit data size, known only if a ds64 chunk comes before the data
        // chunk.
        int64_t ds64 = -1;
        int64_t offset = 12;
        // Each step skips an 8-byte header, the body and a pad byte when the size is odd. Example:
        // a chunk at 12 of size 16 leads to 36; one of size 3 leads to 24.
        for (int i = 0; i < maxChunksScanned && offset + 8 <= bytes.size; ++i)
        {
            const auto size = bytes.number(offset + 4, 4, big);
            if (rf64 && bytes.matches(offset, "ds64", 4))
                ds64 = offset + 8 + 8; // after the 64-bit RIFF size
            if (!aiff && bytes.matches(offset, "data", 4))
            {
                d.found = true;
                d.dataOffset = offset + 8;
                d.bigEndian = big;
                // An all-ones 32-bit size in RF64 means the real size is in ds64, always
                // little-endian.
                if (rf64 && size == 0xFFFFFFFFu && ds64 >= 0)
                {
                    d.sizeFieldOffset = ds64;
                    d.sizeFieldLength = 8;
                    d.declaredBytes = bytes.number(ds64, 8, false);
                }
                else
                {
                    d.sizeFieldOffset = offset + 4;
                    d.declaredBytes = size;
                }
                return d;
            }
            if (aiff && bytes.matches(offset, "SSND", 4))
            {
                d.found = true;
                d.dataOffset = offset + 16; // after the SSND offset and block size fields
                d.bigEndian = true;
                d.sizeFieldOffset = offset + 4;
                d.sizeFieldExtra = 8;
                // The SSND size also counts the 8 bytes of offset and block-size fields.
                // Placeholder values are kept as they are, so that isPlaceholder still recognises
                // them.
                d.declaredBytes = size >= 8 && size != 0xFFFFFFFFu ? size - 8 : size;
                return d;
            }
            offset += 8 + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1u);
        }
    }
    else if (w64)
    {
        // W64 chunks begin at 40, after a 16-byte identifier, an 8-byte size and a further 16
        // bytes.
        int64_t offset = 40;
        for (int i = 0; i < maxChunksScanned && offset + 24 <= bytes.size; ++i)
        {
            const auto size = bytes.number(offset + 16, 8, false);
            if (bytes.matches(offset, w64Data, 16))
            {
                d.found = true;
                d.dataOffset = offset + 24;
                d.sizeFieldOffset = offset + 16;
                d.sizeFieldLength = 8;
                d.sizeFieldExtra = 24;
                d.declaredBytes =
                    size >= 24 && size != 0xFFFFFFFFu && size != ~uint64_t{0} ? size - 24 : size;
                return d;
            }
            // A size under 24 would fail to advance and one past the file cannot be followed, so
            // the walk stops.
            if (size < 24 || size > static_cast<uint64_t>(bytes.size))
                break;
            // Chunks are 8-byte aligned: a size of 30 advances by 32.
            offset += static_cast<int64_t>((size + 7) & ~uint64_t{7});
        }
    }
    return d;
}

bool isPlaceholder(const DataChunk& d)
{
    const auto v = d.declaredBytes;
    // 0, a 32-bit all-ones value or a 64-bit all-ones value counts as a size the header did not
    // fill in.
    return v == 0 || v == 0xFFFFFFFFu || v == ~uint64_t{0};
}

// Bytes per frame of the uncompressed encodings; 0 when a frame has no fixed size.
int bytesPerFrame(int format, int channels)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        // One byte per sample, so a stereo frame is 2 bytes; PCM_24 stereo gives 6.
        return channels;
    case SF_FORMAT_PCM_16:
        return 2 * channels;
    case SF_FORMAT_PCM_24:
        return 3 * channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * channels;
    case SF_FORMAT_DOUBLE:
        return 8 * channels;
    default:
        return 0;
    }
}

// Turns a library message into one line with no trailing spaces or periods, so it fits inside the
// parentheses of an error.
std::string oneLine(std::string text)
{
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

sf_count_t vioLength(void* user)
{
    return static_cast<Bytes*>(user)->size;
}

sf_count_t vioSeek(sf_count_t offset, int whence, void* user)
{
    auto& b = *static_cast<Bytes*>(user);
    // SEEK_SET, or any other whence value, counts from 0.
    const int64_t base = whence == SEEK_CUR ? b.position : whence == SEEK_END ? b.size : 0;
    // A damaged header can ask for any offset: one past the range of a file position is refused.
    int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0)
        return -1;
    b.position = target;
    return b.position;
}

sf_count_t vioRead(void* out, sf_count_t count, void* user)
{
    auto& b = *static_cast<Bytes*>(user);
    const auto n = b.read(b.position, out, count);
    b.position += n;
    return n;
}

// The reader only opens for reading, so every write is refused with 0.
sf_count_t vioWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t vioTell(void* user)
{
    return static_cast<Bytes*>(user)->position;
}

// Sends stderr to /dev/null while it lives; one at a time, or two could swap the real stderr for
// /dev/null for good.
// In a sanitizer build a report raised inside a decoder must still reach the terminal (and the
// fuzzer's log), so the sanitizer writes to the saved descriptor while stderr is silenced.
void setSanitizerReportFd([[maybe_unused]] int fd)
{
#ifdef TONIC_SANITIZER_BUILD
    // Sends sanitizer reports to the given descriptor.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#endif
}

struct QuietStderr
{
    // Declared before `saved`, so the lock is taken before the real stderr is duplicated and
    // released only after it is restored.
    std::lock_guard<std::mutex> lock{stderrLock()};
    int saved = ::dup(STDERR_FILENO);
    QuietStderr()
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If either descriptor is missing, stderr stays as it was; `saved`, if valid, is still
        // restored and closed by the destructor.
        if (saved >= 0 && null >= 0)
        {
            setSanitizerReportFd(saved);
            ::dup2(null, STDERR_FILENO);
        }
        if (null >= 0)
            ::close(null);
    }
    ~QuietStderr()
    {
        if (saved >= 0)
        {
            ::dup2(saved, STDERR_FILENO);
            // Sanitizer reports go back to the normal stderr descriptor.
            setSanitizerReportFd(STDERR_FILENO);
            ::close(saved);
        }
    }
};

} // namespace

// Holds one open input; open and openMemory replace it whole, so the previous file is closed
// first.
struct AudioReader::Impl
{
    Bytes bytes;
    std::string name;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    DataChunk chunk;
    // True when the header's size was a placeholder and has been patched. shortfallWarning then
    // has no declared size to compare against.
    bool placeholder = false;
    int64_t framesRead = 0;
    // Set once a decoder call returns nothing; later reads return 0 at once.
    bool ended = false;
    std::vector<float> interleaved;

    ~Impl()
    {
        if (file != nullptr)
            sf_close(file);
        if (bytes.fd >= 0)
            ::close(bytes.fd);
    }

    bool start(std::string& error)
    {
        chunk = findDataChunk(bytes);
        // Patching needs the data start within the file, so that the present byte count cannot be
        // negative.
        if (chunk.found && chunk.dataOffset <= bytes.size && isPlaceholder(chunk))
        {
            // Declare what is really there, so that the decoder reads to the end of the file.
            placeholder = true;
            // The cap keeps the patched value plus the header bytes the field counts within the
            // field and distinct from a placeholder. For example, 0xFFFFFFF0 + 8 = 0xFFFFFFF8.
            const uint64_t limit = chunk.sizeFieldLength == 4 ? 0xFFFFFFF0u : ~uint64_t{0} >> 2;
            const uint64_t present = static_cast<uint64_t>(bytes.size - chunk.dataOffset);
            // Example: a 1000-byte file with data at 44 and no extra gives 956, written in the
            // field's byte order.
            const uint64_t value = std::min(present, limit) + chunk.sizeFieldExtra;
            bytes.patchOffset = chunk.sizeFieldOffset;
            bytes.patchLength = chunk.sizeFieldLength;
            for (int i = 0; i < chunk.sizeFieldLength; ++i)
            {
                const int shift = 8 * (chunk.bigEndian ? chunk.sizeFieldLength - 1 - i : i);
                bytes.patch[i] = static_cast<unsigned char>(value >> shift);
            }
        }
        SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
        // libsndfile starts reading at the beginning whatever a previous use left here.
        bytes.position = 0;
        {
            // Some decoders print their own complaints about damaged headers; the reason we give
            // is the one line the user sees.
            QuietStderr quiet;
            file = sf_open_virtual(&io, SFM_READ, &info, &bytes);
        }
        if (file == nullptr)
        {
            // With a null handle, sf_strerror gives the error of the last failed open.
            std::string reason = oneLine(sf_strerror(nullptr));
            if (reason.find("not a regular file") != std::string::npos) // libsndfile's catch-all
                reason = "damaged or unsupported data";
            error = "unreadable audio format: " + name + " (" + reason + ")";
            return false;
        }
        if (info.channels < 1 || info.channels > 2)
        {
            error = "unsupported channel count " + std::to_string(info.channels) + " in " + name +
                    " (mono or stereo only)";
            return false;
        }
        if (!(info.samplerate > 0 && info.samplerate <= 1000000))
        {
            error = "unusable sample rate " + std::to_string(info.samplerate) + " Hz in " + name;
            return false;
        }
        // Sized only after the channel check, so it holds readChunkFrames frames of one or two
        // channels.
        interleaved.resize(static_cast<size_t>(readChunkFrames) * static_cast<size_t>(info.channels));
        return true;
    }
};

// An empty Impl lets the accessors answer 0 before any open.
AudioReader::AudioReader() : impl(std::make_unique<Impl>()) {}

AudioReader::~AudioReader() = default;

bool AudioReader::open(const std::string& path, std::string& error)
{
    impl = std::make_unique<Impl>();
    impl->name = path;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        // A missing file reports just the path; any other stat failure reports the system's
        // reason.
        error = (errno == ENOENT ? "no such file: " : "cannot open " + path + ": ") +
                (errno == ENOENT ? path : std::string(std::strerror(errno)));
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        error = "the input is a directory, not an audio file: " + path;
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = "the input is not a regular file: " + path;
        return false;
    }
    impl->bytes.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // fstat on the opened descriptor gives the size of the file actually read, not the one stat
    // saw.
    if (impl->bytes.fd < 0 || ::fstat(impl->bytes.fd, &st) != 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    impl->bytes.size = st.st_size;
    return impl->start(error);
}

bool AudioReader::openMemory(const void* data, size_t size, const std::string& name, std::string& error)
{
    impl = std::make_unique<Impl>();
    impl->name = name;
    // The memory is not copied: it must outlive the reads.
    impl->bytes.memory = static_cast<const unsigned char*>(data);
    impl->bytes.size = static_cast<int64_t>(size);
    return impl->start(error);
}

int AudioReader::channels() const
{
    return impl->info.channels;
}

double AudioReader::sampleRate() const
{
    return impl->info.samplerate;
}

int64_t AudioReader::expectedFrames() const
{
    // Never negative.
    return std::max<int64_t>(0, impl->info.frames);
}

int64_t AudioReader::framesRead() const
{
    return impl->framesRead;
}

// Each destination channel needs room for `frames` floats. A result below `frames` means the end
// of the data or a decode error; the two are not told apart.
int AudioReader::read(float* const* destination, int frames)
{
    auto& m = *impl;
    if (m.file == nullptr)
        return 0;
    const int channels = m.info.channels;
    int done = 0;
    while (done < frames && !m.ended)
    {
        const int want = std::min(readChunkFrames, frames - done);
        const auto got = static_cast<int>(sf_readf_float(m.file, m.interleaved.data(), want));
        if (got <= 0)
        {
            m.ended = true;
            break;
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = destination[ch] + done;
            const float* in = m.interleaved.data() + ch;
            for (int i = 0; i < got; ++i)
                out[i] = in[static_cast<size_t>(i) * static_cast<size_t>(channels)];
        }
        done += got;
        m.framesRead += got;
    }
    return done;
}

std::string AudioReader::shortfallWarning() const
{
    const auto& m = *impl;
    // Empty until reading has reached the end, since before that a shortfall cannot be known.
    if (m.file == nullptr || !m.ended)
        return {};
    const int channels = m.info.channels;
    int64_t missingFrames = 0;
    uint64_t missingBytes = 0;
    if (m.chunk.found && !m.placeholder)
    {
        const uint64_t present =
            static_cast<uint64_t>(std::max<int64_t>(0, m.bytes.size - m.chunk.dataOffset));
        if (m.chunk.declaredBytes > present)
        {
            missingBytes = m.chunk.declaredBytes - present;
            // Only fixed-size encodings can turn bytes into frames. Example: 48000 declared bytes
            // of 16-bit stereo are 12000 frames, so 10000 read leaves 2000 missing. Compressed
            // encodings report missing bytes instead.
            if (const int frameBytes = bytesPerFrame(m.info.format, channels); frameBytes > 0)
                missingFrames =
                    static_cast<int64_t>(m.chunk.declaredBytes / static_cast<uint64_t>(frameBytes)) -
                    m.framesRead;
        }
    }
    else if ((m.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && m.info.frames > m.framesRead)
        missingFrames = m.info.frames - m.framesRead; // FLAC's header gives the exact length
    // A file that delivered at least what it declared gives no warning.
    if (missingFrames <= 0 && missingBytes == 0)
        return {};
    char seconds[32];
    // Example: 2000 frames at 48000 Hz print as 0.042.
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(missingFrames) / m.info.samplerate);
    std::string what = missingFrames > 0 ? std::to_string(missingFrames) + " frames (" + seconds + " s)"
                                         : std::to_string(missingBytes) + " bytes";
    return m.name + " is shorter than its header says: " + what + " missing; rendered the " +
           std::to_string(m.framesRead) + " frames that are there";
}

} // namespace render
