#pragma once

// A look at a saved document's text before the framework's XML reader gets it. The reader recurses
// once per level of nesting, so a few kilobytes of nested elements exhaust a host thread's stack;
// this check walks the text as the reader would, without recursion, and only counts.

#include <juce_core/juce_core.h>

namespace tonic::state
{

// What the reader would build from a text, counted without building it.
struct XmlShape
{
    // False for markup this plug-in never writes and the count does not follow: a document type
    // declaration or any other "<!" that is not a comment or CDATA, and an "&" that does not start
    // one of the five named references or a numeric character reference (with a document type,
    // the reader expands references into further elements).
    bool plainMarkup = false;
    // The deepest nesting of elements inside one another.
    int depth = 0;
    // Elements, attributes, runs of text and CDATA sections: the reader's allocations, and what
    // the value tree later copies and searches.
    int nodes = 0;
};

// Counts stop just past the limits: a result above a limit means "more than that".
XmlShape measureXml(const juce::String& text, int depthLimit, int nodeLimit);

} // namespace tonic::state
