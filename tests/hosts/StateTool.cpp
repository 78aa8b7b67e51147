// Reads and edits a saved plug-in state in the text form a host keeps for the LV2 format: the
// byte count, ".", then six bits per character, lowest bits first. The bytes are the framework's
// binary wrapping of the XML document: a magic number, the text's length, the text and a zero.
// Independent of the plug-in's own code, so that it checks the format rather than repeating it.
//
//   tonic_statetool get FILE NAME              prints the root element's attribute NAME (nothing
//                                              when it has none)
//   tonic_statetool set IN NAME VALUE OUT      writes IN with the root's attribute NAME set to VALUE
//   tonic_statetool remove IN NAME OUT         writes IN without the root's attribute NAME

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr uint32_t xmlMagic = 0x21324356;

bool decode(const std::string& text, std::vector<uint8_t>& bytes)
{
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 9)
        return false;
    const unsigned long size = std::stoul(text.substr(0, dot));
    bytes.assign(size, 0);
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size() && text[i] != '\0' && text[i] != '\n'; ++i, bit += 6)
    {
        const auto* at = std::char_traits<char>::find(alphabet, 64, text[i]);
        if (at == nullptr)
            return false;
        const auto digit = static_cast<unsigned>(at - alphabet);
        for (unsigned b = 0; b < 6; ++b)
            if ((digit >> b) & 1u && (bit + b) / 8 < size)
                bytes[(bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
    }
    return true;
}

std::string encode(const std::vector<uint8_t>& bytes)
{
    std::string text = std::to_string(bytes.size()) + ".";
    const size_t chars = bytes.size() * 8 / 6 + 3;
    for (size_t c = 0; c < chars; ++c)
    {
        unsigned digit = 0;
        for (unsigned b = 0; b < 6; ++b)
        {
            const size_t bit = c * 6 + b;
            if (bit / 8 < bytes.size() && (bytes[bit / 8] >> (bit % 8)) & 1u)
                digit |= 1u << b;
        }
        text += alphabet[digit];
    }
    return text;
}

uint32_t readWord(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The XML document of a state file, or false.
bool readDocument(const char* path, std::string& xml)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> bytes;
    if (!in || !decode(text.str(), bytes) || bytes.size() < 9 || readWord(bytes, 0) != xmlMagic)
    {
        std::fprintf(stderr, "%s: not a saved state\n", path);
        return false;
    }
    const uint32_t length = readWord(bytes, 4);
    if (length > bytes.size() - 8)
        return false;
    xml.assign(bytes.begin() + 8, bytes.begin() + 8 + length);
    return true;
}

bool writeDocument(const char* path, const std::string& xml)
{
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 4; ++i)
    {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(xmlMagic >> (8 * i));
        bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(xml.size() >> (8 * i));
    }
    bytes.insert(bytes.end(), xml.begin(), xml.end());
    bytes.push_back(0);
    std::ofstream out(path, std::ios::binary);
    out << encode(bytes);
    return static_cast<bool>(out);
}

// The root element's start tag: [begin, end) with end at its closing '>' (or "/>").
bool rootTag(const std::string& xml, size_t& begin, size_t& end)
{
    begin = xml.find('<');
    while (begin != std::string::npos &&
           (xml.compare(begin, 2, "<?") == 0 || xml.compare(begin, 4, "<!--") == 0))
        begin = xml.find('<', begin + 1);
    end = begin == std::string::npos ? begin : xml.find('>', begin);
    if (end == std::string::npos)
        return false;
    if (xml[end - 1] == '/')
        --end;
    return true;
}

// Where " NAME=\"...\"" sits in the root tag: [from, to), or from = npos.
void findAttribute(const std::string& xml, size_t begin, size_t end, const std::string& name, size_t& from,
                   size_t& to)
{
    from = xml.find(" " + name + "=\"", begin);
    if (from == std::string::npos || from >= end)
    {
        from = std::string::npos;
        return;
    }
    to = xml.find('"', from + name.size() + 3) + 1;
}

int get(const char* path, const std::string& name)
{
    std::string xml;
    size_t begin = 0, end = 0, from = 0, to = 0;
    if (!readDocument(path, xml) || !rootTag(xml, begin, end))
        return 2;
    findAttribute(xml, begin, end, name, from, to);
    if (from != std::string::npos)
        std::printf("%s\n", xml.substr(from + name.size() + 3, to - from - name.size() - 4).c_str());
    return 0;
}

int edit(const char* in, const std::string& name, const std::string* value, const char* out)
{
    std::string xml;
    size_t begin = 0, end = 0, from = 0, to = 0;
    if (!readDocument(in, xml) || !rootTag(xml, begin, end))
        return 2;
    findAttribute(xml, begin, end, name, from, to);
    if (from != std::string::npos)
    {
        xml.erase(from, to - from);
        end -= to - from;
    }
    if (value != nullptr)
        xml.insert(end, " " + name + "=\"" + *value + "\"");
    return writeDocument(out, xml) ? 0 : 2;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "get" && argc == 4)
        return get(argv[2], argv[3]);
    if (command == "set" && argc == 6)
    {
        const std::string value = argv[4];
        return edit(argv[2], argv[3], &value, argv[5]);
    }
    if (command == "remove" && argc == 5)
        return edit(argv[2], argv[3], nullptr, argv[4]);
    std::fprintf(stderr,
                 "usage: tonic_statetool get FILE NAME | set IN NAME VALUE OUT | remove IN NAME OUT\n");
    return 2;
}
