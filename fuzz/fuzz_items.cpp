// The item readers of both dialects, and the refusal's words, on any bytes the document loader could
// be handed: parsed as the loader parses, walked only when the parse succeeded.
#include "api/classicdialect.h"
#include "api/tbkdialect.h"
#include "api/xmltext.h"
#include "fuzz/fuzzcommon.h"
#include "store/answertext.h"
#include "store/numbers.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <pugixml.hpp>

namespace {

struct CheckingSink : ItemSink {
    bool inList = false;
    QString lastNode;
    int items = 0;
    void beginList() override
    {
        FUZZ_CHECK(!inList);
        inList = true;
    }
    void addNode(const QString& id) override
    {
        FUZZ_CHECK(inList);
        lastNode = id;
    }
    void addItem(std::unique_ptr<Item> r, ThumbnailRequest p) override
    {
        FUZZ_CHECK(inList && r);
        // The request goes with its record: same id, same picture address.
        FUZZ_CHECK(p.id == r->id && p.pictureUrl == r->pictureUrl);
        FUZZ_CHECK(std::isfinite(r->commission) && std::isfinite(r->cashBack));
        // Every text within its bound, whatever the answer sent; no number out of its range.
        FUZZ_CHECK(r->title.size() <= kTitleChars && r->sellerNick.size() <= kNameChars &&
                   r->location.size() <= kLocationChars && r->id.size() <= kIdChars);
        FUZZ_CHECK(r->couponInfo.size() <= kCouponEntries * (kCouponTextChars + 1));
        FUZZ_CHECK(r->clickUrl.size() <= kLinkChars + 8 && r->pictureUrl.size() <= kLinkChars + 8);
        FUZZ_CHECK(std::none_of(r->title.cbegin(), r->title.cend(), [](QChar c) { return isHiddenMark(c.unicode()); }));
        FUZZ_CHECK(r->commission >= 0 && r->commission < kMaxYuan * 2 && r->cashBack >= 0);
        FUZZ_CHECK(r->price.isEmpty() || readAmount(r->price));
        // One page at most, whatever the answer holds.
        FUZZ_CHECK(++items <= kItemPageSize);
    }
    void endList() override
    {
        FUZZ_CHECK(inList);
        inList = false;
    }
};

} // namespace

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
    // Either dialect may be handed any answer: the site names the dialect, not the answer.
    static const ClassicDialect classic;
    static const TbkDialect tbk;
    for (const PlatformDialect* dialect : std::initializer_list<const PlatformDialect*>{&classic, &tbk}) {
        CheckingSink sink;
        dialect->readItems(doc, sink, QStringLiteral("https"));
        FUZZ_CHECK(!sink.inList);
    }
    // The refusal's words, which the window's note and the tool show.
    (void)errorAnswerText(doc);
    return 0;
}
