/*
 * Reads whole mono or stereo audio files into a float buffer, and writes WAV files. Reading tries
 * JUCE's WAV and AIFF readers first. libsndfile is tried, when it is compiled in, only if JUCE did
 * not recognise the file at all. Both paths share the same checks on channel count, length and
 * sample rate. Writing goes through a temporary file that replaces the target only after every
 * sample has been written.
 */
#include "AudioFiles.h"

#include "JuceCompat.h"

#if TONIC_RENDER_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <limits>

namespace render
{

namespace
{

// `recognised` reports whether JUCE could parse the header at all. A recognised file that then
// fails stops the search, keeping its specific error.
bool readWithJuce(const juce::File& file, Audio& audio, juce::String& error, bool& recognised)
{
    juce::AudioFormatManager formats;
    // The `true` makes WAV the default format of this manager.
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    recognised = reader != nullptr;
    if (!recognised)
        return false;
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = "unsupported channel count " + juce::String(reader->numChannels) + " in " +
                file.getFullPathName() + " (mono or stereo only)";
        return false;
    }
    // Lengths are kept 1 MiB below the int maximum because the buffer counts samples in int.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() - 1024 * 1024)
    {
        error = "file too long: " + file.getFullPathName();
        return false;
    }
    const int length = static_cast<int>(reader->lengthInSamples);
    audio.sampleRate = reader->sampleRate;
    audio.samples.setSize(static_cast<int>(reader->numChannels), length);
    // Reads the whole file into the buffer from sample 0; the two flags fill both the left and the
    // right channel.
    if (!reader->read(&audio.samples, 0, length, 0, true, true))
    {
        error = "could not read the audio of " + file.getFullPathName();
        return false;
    }
    return true;
}

#if TONIC_RENDER_HAVE_SNDFILE
bool readWithSndfile(const juce::File& file, Audio& audio, juce::String& error, bool& recognised)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    recognised = sf != nullptr;
    if (!recognised)
        return false;
    // The file handle is closed by sf_close on every return from here on.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(sf, sf_close);
    if (info.channels < 1 || info.channels > 2)
    {
        error = "unsupported channel count " + juce::String(info.channels) + " in " + file.getFullPathName() +
                " (mono or stereo only)";
        return false;
    }
    if (info.frames > std::numeric_limits<int>::max() - 1024 * 1024)
    {
        error = "file too long: " + file.getFullPathName();
        return false;
    }
    const int length = static_cast<int>(info.frames);
    std::vector<float> interleaved(static_cast<size_t>(length) * static_cast<size_t>(info.channels));
    // All frames are read in one call into an interleaved buffer; a short count counts as a
    // failure.
    if (sf_readf_float(sf, interleaved.data(), info.frames) != info.frames)
    {
        error = "could not read the audio of " + file.getFullPathName();
        return false;
    }
    audio.sampleRate = info.samplerate;
    audio.samples.setSize(info.channels, length);
    for (int ch = 0; ch < info.channels; ++ch)
        for (int i = 0; i < length; ++i)
            audio.samples.setSample(ch, i, interleaved[static_cast<size_t>(i * info.channels + ch)]);
    return true;
}
#endif

} // namespace

bool readAudio(const juce::File& file, Audio& audio, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return false;
    }
    bool recognised = false;
    bool ok = readWithJuce(file, audio, error, recognised);
#if TONIC_RENDER_HAVE_SNDFILE
    if (!ok && !recognised)
        ok = readWithSndfile(file, audio, error, recognised);
#endif
    // Neither reader recognised the file, so the error becomes a generic one.
    if (!ok && !recognised)
        error = "unreadable audio format: " + file.getFullPathName();
    // This check applies to whichever reader succeeded; the negated form also rejects a NaN rate.
    if (ok && !(audio.sampleRate > 0.0 && audio.sampleRate <= 1.0e6))
    {
        error = "unusable sample rate " + juce::String(audio.sampleRate) + " in " + file.getFullPathName();
        ok = false;
    }
    return ok;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits,
              juce::String& error)
{
    if (!file.getParentDirectory().isDirectory())
    {
        error = "no such directory: " + file.getParentDirectory().getFullPathName();
        return false;
    }
    // The temporary file is created beside the target, so the final rename stays within one
    // directory.
    juce::TemporaryFile temp(file);
    {
        // The inner block ends the writer and stream before the rename, so everything written is
        // closed first.
        auto fileStream = std::make_unique<juce::FileOutputStream>(temp.getFile());
        if (!fileStream->openedOk())
        {
            error = "cannot write " + file.getFullPathName();
            // On any early return the TemporaryFile's destructor deletes the temporary file,
            // leaving the target untouched.
            return false;
        }
        std::unique_ptr<juce::OutputStream> stream = std::move(fileStream);
        juce::WavAudioFormat wav;
        auto writer = compat::createWriter(wav, stream, sampleRate, samples.getNumChannels(), bits);
        if (writer == nullptr)
        {
            error = "cannot write WAV with " + juce::String(bits) + " bits at " + juce::String(sampleRate) +
                    " Hz";
            return false;
        }
        if (!writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()))
        {
            error = "cannot write " + file.getFullPathName();
            return false;
        }
    }
    // Replaces the target with the completed temporary file.
    if (!temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace render
