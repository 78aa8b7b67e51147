/*
 * Writes the renderer's output so that an existing file is only ever replaced whole.
 * `checkOutputTarget` runs before any rendering and records the target's identity, resolved path,
 * mode and owner. `WavOutput::open` creates a hidden temporary file in the target's folder and
 * attaches either a JUCE WAV writer or a libsndfile FLAC writer. `write` streams frames into it,
 * and `commit` finishes the header, syncs the data, restores mode and owner and renames the file
 * over the target. `discard` is the one cleanup path, used by failed opens, failed commits,
 * `abandon` and the destructor, and it deletes the temporary file only while its path is still
 * recorded.
 */
#include "WavOutput.h"

#include "JuceCompat.h"

#include <sndfile.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace render
{

namespace
{

juce::String quoted(const juce::File& f)
{
    return f.getFullPathName();
}

// Reads `errno`, so it has to be called right after the failing system call, before anything else
// can change it.
juce::String systemError()
{
    return juce::String(std::strerror(errno));
}

} // namespace

bool checkOutputTarget(const juce::File& input, const juce::File& output, OutputTarget& target,
                       juce::String& error)
{
    const auto path = output.getFullPathName();
    struct stat link
    {
    }, st{};
    // `lstat` fails only when nothing, not even a symlink, is at the path; then the output is a
    // new file.
    if (::lstat(path.toRawUTF8(), &link) != 0)
    {
        // A new file: its folder must exist and take new files.
        const auto folder = output.getParentDirectory();
        if (!folder.isDirectory())
        {
            error = "no such directory: " + quoted(folder);
            return false;
        }
        // `eaccess` checks with the effective user, which is the one that will create the file.
        if (::eaccess(folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        {
            error = "cannot create " + quoted(output) + ": " + systemError();
            return false;
        }
        target = {output, false, 0, 0, 0};
        return true;
    }
    // `lstat` found something but `stat` cannot follow it: a symlink to nothing.
    if (::stat(path.toRawUTF8(), &st) != 0)
    {
        error = "not writing through the dangling symlink " + quoted(output);
        return false;
    }
    struct stat in
    {
    };
    // Comparing device and inode catches the input under another name or through a link; if the
    // input cannot be stat'ed the check is skipped.
    if (::stat(input.getFullPathName().toRawUTF8(), &in) == 0 && in.st_dev == st.st_dev &&
        in.st_ino == st.st_ino)
    {
        error = "the output is the input file: " + quoted(output) + " (choose another output name)";
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        error = "the output is a directory: " + quoted(output) + " (give a file name)";
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = "the output is not a regular file: " + quoted(output);
        return false;
    }
    char resolved[PATH_MAX];
    // Resolving the links makes the later rename replace the file a symlink points to, leaving the
    // link itself in place.
    if (::realpath(path.toRawUTF8(), resolved) == nullptr)
    {
        error = "cannot resolve " + quoted(output) + ": " + systemError();
        return false;
    }
    const juce::File file(juce::String::fromUTF8(resolved));
    // As cp: the file itself must be writable for this user (so root may replace a read-only
    // file and an ordinary user may not); the folder must take the replacement.
    if (::eaccess(resolved, W_OK) != 0)
    {
        error = "cannot overwrite " + quoted(output) + ": " + systemError();
        return false;
    }
    if (::eaccess(file.getParentDirectory().getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
    {
        error = "cannot replace " + quoted(output) + ": its folder is not writable (" + systemError() + ")";
        return false;
    }
    // Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, without
    // the file type.
    target = {file, true, st.st_mode & 07777, st.st_uid, st.st_gid};
    return true;
}

// The destructor closes a file that is still open; `commit` clears `file` after closing so that it
// is not closed twice.
struct WavOutput::SoundFile
{
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
    juce::String error;
    ~SoundFile()
    {
        if (file != nullptr)
            sf_close(file);
    }
};

WavOutput::WavOutput() = default;

WavOutput::~WavOutput()
{
    discard();
}

void WavOutput::discard()
{
    // The writer goes first because it owns the stream that `stream` points to; the temporary file
    // is unlinked only after everything writing to it is closed.
    writer.reset();
    stream = nullptr;
    soundFile.reset();
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    temporary.clear();
}

bool WavOutput::open(const OutputTarget& where, double sampleRate, int channelCount, int bits,
                     juce::String& error, bool flac)
{
    // Reopening throws away any earlier temporary file.
    discard();
    target = where;
    channels = channelCount;
    // Hidden, beside the target, so that the final rename stays on one file system.
    auto pattern = (target.file.getParentDirectory().getFullPathName() + "/." + target.file.getFileName() +
                    ".tonic-render-XXXXXX")
                       .toStdString();
    // `mkstemp` replaces the `XXXXXX` and creates the file exclusively; the descriptor is closed
    // because both writers reopen the file by its path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
    {
        error = "cannot write beside " + quoted(target.file) + ": " + systemError();
        return false;
    }
    ::close(fd);
    temporary = pattern;

    if (flac)
    {
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = channels;
        // Any bit depth other than 16 asks for 24 bits; 32 is rejected explicitly just below.
        info.format = SF_FORMAT_FLAC | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        soundFile = std::make_unique<SoundFile>();
        if (bits == 32 || !sf_format_check(&info) ||
            (soundFile->file = sf_open(temporary.c_str(), SFM_WRITE, &info)) == nullptr)
        {
            error = "cannot write FLAC with " + juce::String(bits) + " bits at " + juce::String(sampleRate) +
                    " Hz" + (bits == 32 ? juce::String(" (FLAC holds 16 or 24 bits)") : juce::String());
            discard();
            return false;
        }
        // Samples beyond full scale are clipped, as the WAV writer's integer formats do.
        sf_command(soundFile->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }

    auto file =
        std::make_unique<juce::FileOutputStream>(juce::File(juce::String::fromUTF8(temporary.c_str())));
    if (!file->openedOk())
    {
        error = "cannot write " + quoted(target.file) + ": " + file->getStatus().getErrorMessage();
        discard();
        return false;
    }
    juce::WavAudioFormat wav;
    stream = file.get();
    std::unique_ptr<juce::OutputStream> owned = std::move(file);
    writer = compat::createWriter(wav, owned, sampleRate, channels, bits);
    if (writer == nullptr)
    {
        stream = nullptr;
        error =
            "cannot write WAV with " + juce::String(bits) + " bits at " + juce::String(sampleRate) + " Hz";
        discard();
        return false;
    }
    return true;
}

bool WavOutput::write(const float* const* data, int frames)
{
    if (soundFile != nullptr)
    {
        auto& buffer = soundFile->interleaved;
        // Interleaves frame by frame: with two channels, frame 3 of channel 1 lands at index 7.
        buffer.resize(static_cast<size_t>(frames * channels));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer[static_cast<size_t>(i * channels + ch)] = data[ch][i];
        // A short count from libsndfile counts as a failure, and its message is kept for
        // `writeError`.
        if (sf_writef_float(soundFile->file, buffer.data(), frames) == frames)
            return true;
        soundFile->error = sf_strerror(soundFile->file);
        return false;
    }
    // The stream status is checked too, because the writer may report success while the stream's
    // last write failed.
    return writer != nullptr && writer->writeFromFloatArrays(data, channels, frames) &&
           stream->getStatus().wasOk();
}

juce::String WavOutput::writeError() const
{
    // A FLAC error comes first, then the stream's own error; with neither, the data must have been
    // cut short.
    if (soundFile != nullptr && soundFile->error.isNotEmpty())
        return soundFile->error;
    return stream != nullptr && stream->getStatus().failed()
               ? stream->getStatus().getErrorMessage()
               : juce::String("the file system took only part of the data (disk full or a file size limit?)");
}

bool WavOutput::commit(juce::String& error)
{
    // Every failure discards the temporary file, so the target stays exactly as it was.
    const auto fail = [&](const juce::String& why)
    {
        error = "cannot write " + quoted(target.file) + ": " + why + "; nothing was changed";
        discard();
        return false;
    };
    if (soundFile != nullptr)
    {
        // Closing writes the FLAC stream's final header.
        const int closed = sf_close(soundFile->file);
        soundFile->file = nullptr;
        soundFile.reset();
        if (closed != 0)
            return fail(sf_error_number(closed));
    }
    else
    {
        if (writer == nullptr)
            return fail("no file is open");
        // The header with the final length, then everything on disk before it replaces anything.
        if (!writer->flush() || !stream->getStatus().wasOk())
            return fail(stream->getStatus().getErrorMessage());
        // Destroying the writer closes the stream it owns, so the raw pointer is cleared with it.
        writer.reset();
        stream = nullptr;
    }
    // A fresh read-only descriptor is enough for `fsync`, which pushes the data to disk before the
    // rename can make it visible.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        return fail(systemError());

    if (target.exists)
    {
        // Keep the file as it was: mode, and owner where the user may set it.
        if (::chown(temporary.c_str(), target.owner, target.group) != 0 &&
            ::chown(temporary.c_str(), static_cast<uid_t>(-1), target.group) != 0)
        {
            // Not the user's to give away: the new file stays the user's own, as with cp.
        }
        if (::chmod(temporary.c_str(), target.mode) != 0)
            return fail(systemError());
    }
    else
    {
        // `umask` can only be read by setting it, so it is set to 0 and restored at once; with
        // mask 022 the file gets 0644, with 077 it gets 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::chmod(temporary.c_str(), 0644 & ~mask) != 0)
            return fail(systemError());
    }
    // On one file system `rename` replaces the target in one step; readers see either the old file
    // or the complete new one.
    if (::rename(temporary.c_str(), target.file.getFullPathName().toRawUTF8()) != 0)
        return fail(systemError());
    // Clearing the path keeps the destructor's `discard` from unlinking the file that now sits at
    // the target's name.
    temporary.clear();
    return true;
}

} // namespace render
