// The category reader on any bytes the document loader could be handed.
#include "api/categoryquery.h"
#include "fuzz/fuzzcommon.h"

#include <pugixml.hpp>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size))
        return 0;
    readCategories(doc, [](std::unique_ptr<Category> c) {
        FUZZ_CHECK(c && !c->loaded);
        // The tree orders nodes by these; they must take any text.
        (void)cidAsInt(c->cid);
        (void)cidAsInt(c->parentCid);
    });
    return 0;
}
