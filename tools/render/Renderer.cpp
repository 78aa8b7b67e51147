/*
 * Renders one stream of audio through a fresh instance of the plug-in, block by block, the way a
 * host would. `renderStream` builds the processor from the plug-in factory, sets the bus layout
 * and the initial parameter values, then loops: it reads a chunk from the stream's `read`, applies
 * the timed events at block starts, processes host-sized blocks and hands the latency-trimmed
 * result to the stream's `write`. `renderAudio` wraps an in-memory buffer as such a stream and
 * collects the output into `Result::output`. Parameters are found by ID on every change through
 * `findParameter` and `setPlainValue`.
 */
#include "Renderer.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

// The plug-in's factory, the same function a host calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace render
{

namespace
{

const char* parameterId(EventKind kind)
{
    // `reset` has no parameter, so it falls through to the empty ID, which `findParameter` never
    // matches.
    switch (kind)
    {
    case EventKind::mode:
        return "mode";
    case EventKind::amount:
        return "amount";
    case EventKind::output:
        return "output";
    case EventKind::bypass:
        return "bypass";
    case EventKind::reset:
        break;
    }
    return "";
}

juce::RangedAudioParameter* findParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    // A linear search over all parameters, repeated for every event; parameters that are not
    // `RangedAudioParameter` are skipped.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

// As a host automates: a normalised value, announced to the host side.
bool setPlainValue(juce::AudioProcessor& processor, EventKind kind, float plainValue)
{
    auto* param = findParameter(processor, parameterId(kind));
    if (param == nullptr)
        return false;
    // The gesture brackets the change as host automation does, and `convertTo0to1` maps the plain
    // value (dB, percent, index) onto the parameter's own range.
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(plainValue));
    param->endChangeGesture();
    return true;
}

} // namespace

bool renderStream(const Settings& settings, const Stream& stream, Result& result, juce::String& error,
                  const std::function<void(double)>& progress)
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    const int channels = stream.channels;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // `setBusesLayout` is only tried for one or two channels; a plug-in that refuses the layout
    // gets the same message.
    if (channels < 1 || channels > 2 || !processor->setBusesLayout(layout))
    {
        error = "unsupported channel count " + juce::String(channels);
        return false;
    }

    const std::pair<EventKind, std::optional<float>> initial[] = {{EventKind::mode, settings.mode},
                                                                  {EventKind::amount, settings.amount},
                                                                  {EventKind::output, settings.outputDb},
                                                                  {EventKind::bypass, settings.bypass}};
    // Settings left unset keep the plug-in's defaults; any one that has no parameter stops the
    // render before a sample is processed.
    for (const auto& [kind, value] : initial)
        if (value && !setPlainValue(*processor, kind, *value))
        {
            error = juce::String("the plug-in has no parameter ") + parameterId(kind);
            return false;
        }

    // Quality is not a host parameter, so it is set directly, and only when the factory returned
    // this plug-in's processor type.
    if (auto* tonicProcessor = dynamic_cast<TonicProcessor*>(processor.get()))
        tonicProcessor->setQuality(settings.highQuality ? tonic::Quality::high : tonic::Quality::standard);

    const double rate = stream.sampleRate;
    const int block = settings.blockSize;
    processor->setRateAndBufferSizeDetails(rate, block);
    processor->prepareToPlay(rate, block);
    // Latency and tail are read after `prepareToPlay`, since they may depend on the rate and block
    // size; a negative latency counts as zero.
    const int latency = juce::jmax(0, processor->getLatencySamples());
    const juce::int64 tail =
        settings.tail ? static_cast<juce::int64>(std::ceil(processor->getTailLengthSeconds() * rate)) : 0;
    result.latencySamples = latency;
    result.tailLength = tail;

    // Aligned output: the plug-in runs the latency's worth of samples past the end, and as many
    // are dropped from the start. Reading and writing go in chunks of whole blocks, so the block
    // boundaries, and with them the automation, fall where a run over the whole file puts them.
    const juce::int64 skip = settings.raw ? 0 : latency;
    // The chunk is the largest whole number of blocks within 8192 frames, and at least one block:
    // block 512 gives 8192, block 3000 gives 6000, block 10000 gives 10000.
    const int chunk = block * juce::jmax(1, 8192 / block);
    juce::AudioBuffer<float> work(channels, chunk);
    juce::MidiBuffer midi;
    size_t nextEvent = 0;
    bool ended = false;
    juce::int64 start = 0, inputLength = 0, total = -1;
    // At least 1, so the progress division can never be by zero.
    const juce::int64 expectedTotal = juce::jmax<juce::int64>(1, stream.expectedLength + tail + skip);
    // Progress is reported at most once per chunk and at most once per second of audio.
    const juce::int64 progressEvery = juce::jmax<juce::int64>(chunk, static_cast<juce::int64>(rate));
    for (;;)
    {
        int got = 0;
        if (!ended)
        {
            got = juce::jlimit(0, chunk, stream.read(work.getArrayOfWritePointers(), chunk));
            // A short read marks the end; no further reads are made after it.
            ended = got < chunk;
            for (int ch = 0; ch < channels; ++ch)
            {
                float* x = work.getWritePointer(ch);
                for (int i = 0; i < got; ++i)
                    if (!std::isfinite(x[i]))
                    {
                        x[i] = 0.0f;
                        ++result.nonFiniteSamples;
                    }
            }
            if (got > 0)
                result.peakIn = juce::jmax(result.peakIn, work.getMagnitude(0, got));
            inputLength += got;
            if (ended)
                total = inputLength + tail + skip;
        }
        // Zeros after the input's end feed the plug-in silence for the tail and latency; once the
        // input has ended the whole chunk is cleared.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear(work.getWritePointer(ch, got), chunk - got);

        // Example: 10000 input frames, chunk 8192, latency 64, no tail: the second pass reads 1808
        // and sets total to 10064, so n is 1872; the third pass gets n 0 and stops.
        const int n = ended ? static_cast<int>(juce::jmin<juce::int64>(chunk, total - start)) : chunk;
        if (n <= 0)
            break;
        for (int offset = 0, length = 0; offset < n; offset += length)
        {
            const juce::int64 at = start + offset;
            // Events must be in ascending sample order; each one is applied at the start of the
            // first block at or after its sample.
            while (nextEvent < settings.events.size() && settings.events[nextEvent].sample <= at)
            {
                const auto& e = settings.events[nextEvent++];
                if (e.kind == EventKind::reset)
                    processor->reset();
                else
                    setPlainValue(*processor, e.kind, e.value);
            }
            // Host blocks of `block` samples; cut at events, the host's block grid stays where it was.
            length = juce::jmin(block - static_cast<int>(at % block), n - offset);
            // The event loop has consumed every event at or before `at`, so the next one lies
            // after it and the cut length is at least 1.
            if (settings.splitAtEvents && nextEvent < settings.events.size())
                length =
                    static_cast<int>(juce::jmin<juce::int64>(length, settings.events[nextEvent].sample - at));
            // For mono both pointers are channel 0 and the view uses only the first.
            float* pointers[2] = {work.getWritePointer(0, offset),
                                  work.getWritePointer(channels - 1, offset)};
            juce::AudioBuffer<float> view(pointers, channels, length);
            processor->processBlock(view, midi);
        }

        // Frames before `skip` are latency and are dropped: with skip 64 the first chunk writes
        // from frame 64 on; later chunks give a negative difference, clamped to 0.
        const int from = static_cast<int>(juce::jlimit<juce::int64>(0, n, skip - start));
        if (from < n)
        {
            const float* pointers[2] = {work.getReadPointer(0, from),
                                        work.getReadPointer(channels - 1, from)};
            result.peakOut = juce::jmax(result.peakOut, work.getMagnitude(from, n - from));
            if (!stream.write(pointers, n - from))
            {
                error = "could not write the output";
                return false;
            }
            result.outputLength += n - from;
        }
        // Only when the position crosses a multiple of `progressEvery`; capped below 1 so that 1.0
        // is sent only once everything is written.
        if (progress && (start + n) / progressEvery != start / progressEvery)
            progress(juce::jmin(0.999, static_cast<double>(start + n) / static_cast<double>(expectedTotal)));
        start += n;
    }
    processor->releaseResources();
    result.inputLength = inputLength;
    if (progress)
        progress(1.0);
    return true;
}

bool renderAudio(const Settings& settings, const Audio& input, Result& result, juce::String& error,
                 const std::function<void(double)>& progress)
{
    const int channels = input.samples.getNumChannels();
    const int length = input.samples.getNumSamples();
    int readPosition = 0, written = 0;
    // Room for the input plus one second, so most renders never grow the buffer.
    result.output.setSize(juce::jmax(1, channels), length + static_cast<int>(input.sampleRate) + 1);
    Stream stream;
    stream.channels = channels;
    stream.sampleRate = input.sampleRate;
    stream.expectedLength = length;
    stream.read = [&](float* const* out, int frames)
    {
        // Copies only what is left; returning fewer than `frames` is what ends the render.
        const int n = juce::jmin(frames, length - readPosition);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::copy(out[ch], input.samples.getReadPointer(ch, readPosition), n);
        readPosition += n;
        return n;
    };
    stream.write = [&](const float* const* in, int frames)
    {
        // Grows to twice the needed size, keeping the samples written so far.
        if (written + frames > result.output.getNumSamples())
            result.output.setSize(channels, 2 * (written + frames), true, false, false);
        for (int ch = 0; ch < channels; ++ch)
            result.output.copyFrom(ch, written, in[ch], frames);
        written += frames;
        return true;
    };
    if (!renderStream(settings, stream, result, error, progress))
        return false;
    // Trims to the frames actually written, keeping the allocation.
    result.output.setSize(channels, written, true, false, true);
    return true;
}

} // namespace render
