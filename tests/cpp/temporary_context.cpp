// Each MISUSE below takes a range, a view or an index from a temporary
// context, which is gone before they are used; the header must refuse to
// compile every one. Without MISUSE the file holds the same calls on a
// context that outlives them, which must compile: the control that shows a
// refusal comes from the misuse and not from a broken file.
#include <cstddef>
#include <string_view>

#include "tovik.hpp"

namespace {

tovik::context load() {
    tovik::context config;
    config.parse("[net]\nport = 80\n");
    return config;
}

#if defined(MISUSE)
#define FROM load()
#else
tovik::context kept = load();
#define FROM kept
#endif

std::size_t use() {
    std::size_t total = 0;
#if !defined(MISUSE) || MISUSE == 1
    for (tovik::record r : FROM.records())
        total += r.value().size();
#endif
#if !defined(MISUSE) || MISUSE == 2
    for (tovik::node n : FROM.roots())
        total += n.name().size();
#endif
#if !defined(MISUSE) || MISUSE == 3
    total += FROM.find_record("net.port").value().size();
#endif
#if !defined(MISUSE) || MISUSE == 4
    total += FROM.find("net.port").name().size();
#endif
#if !defined(MISUSE) || MISUSE == 5
    total += FROM.find(tovik::node(), "net").name().size();
#endif
#if !defined(MISUSE) || MISUSE == 6
    total += FROM.find_child(tovik::node(), "net").name().size();
#endif
#if !defined(MISUSE) || MISUSE == 7
    total += FROM.find_or_add(tovik::node(), "net.host")->name().size();
#endif
#if !defined(MISUSE) || MISUSE == 8
    total += FROM.add_subnode(tovik::node(), "extra").name().size();
#endif
#if !defined(MISUSE) || MISUSE == 9
    total += FROM.add_valuenode(tovik::node(), "extra", "1").name().size();
#endif
#if !defined(MISUSE) || MISUSE == 10
    tovik::index lookup(FROM);
    total += lookup.find("net.port").name().size();
#endif
#if !defined(MISUSE) || MISUSE == 11
    tovik::index lookup_on(FROM, nullptr);
    total += lookup_on.find_record("net.port").name().size();
#endif
    return total;
}

} // namespace

int main() { return use() > 0 ? 0 : 1; }
