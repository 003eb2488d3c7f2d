// The bare streaming parse the XML reading is measured against: libxml2's SAX2 parser over
// the file, read the same way (1 MiB blocks handed over as the parser asks), with handlers
// that do nothing.
//
//   xml_bare_parse FILE

#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Input {
    int fd;
    std::unique_ptr<char[]> block = std::make_unique<char[]>(1 << 20);
    const char* next = nullptr;
    const char* end = nullptr;
};

int read(void* context, char* buffer, int length) {
    auto* in = static_cast<Input*>(context);
    if (in->next == in->end) {
        const ssize_t got = ::read(in->fd, in->block.get(), 1 << 20);
        if (got < 0) return -1;
        in->next = in->block.get();
        in->end = in->next + got;
    }
    const auto n = std::min<std::ptrdiff_t>(length, in->end - in->next);
    std::memcpy(buffer, in->next, static_cast<std::size_t>(n));
    in->next += n;
    return static_cast<int>(n);
}

void startElement(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                  int, const xmlChar**) {}
void endElement(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void characters(void*, const xmlChar*, int) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xml_bare_parse FILE\n");
        return 2;
    }
    Input in{::open(argv[1], O_RDONLY)};
    if (in.fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = startElement;
    sax.endElementNs = endElement;
    sax.characters = characters;
    sax.ignorableWhitespace = characters;
    xmlParserCtxtPtr parser =
        xmlCreateIOParserCtxt(&sax, nullptr, read, nullptr, &in, XML_CHAR_ENCODING_NONE);
    xmlCtxtUseOptions(parser, XML_PARSE_NOENT | XML_PARSE_NONET);
    xmlParseDocument(parser);
    const bool wellFormed = parser->wellFormed;
    if (parser->myDoc) xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    return wellFormed ? 0 : 1;
}
