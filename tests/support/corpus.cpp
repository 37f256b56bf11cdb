/*
 * Builds the INI text corpora that tests compare parsers on: generated ones named by corpus_names,
 * a fixed sample, and one gathered from INI-like files found on the local file system. Each
 * generator owns a Random with its own fixed seed and draws every choice from it in a fixed order,
 * so a name always yields the same bytes on any platform. The generators write through an
 * IniWriter that appends to a caller-owned string and keeps its line-end and "=" spacing style
 * until told otherwise. make_corpus dispatches on the name, while make_real_corpus filters real
 * files through is_plain_ini before joining them.
 */
#include "corpus.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

namespace daduzozi_corpus {
namespace {

// splitmix64: tiny, fast and identical everywhere, unlike the standard
// distributions whose output differs between standard libraries.
class Random {
  public:
    // The whole generator state is this one 64-bit value, so two Random objects with the same seed
    // give the same sequence.
    explicit Random(uint64_t seed) : state_(seed) {}

    // Each call advances the state by a fixed step and mixes the new state, so the output depends
    // only on the seed and on how many numbers were drawn before.
    uint64_t next() {
        // The addition wraps modulo 2^64 by unsigned arithmetic, which keeps the step defined for
        // any state.
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The slight modulo bias does not matter for test text.
    unsigned between(unsigned low, unsigned high) {
        // Inclusive on both ends: between(1, 254) yields one of 254 values from 1 to 254.
        return low + static_cast<unsigned>(next() % (high - low + 1));
    }
    // True with about chance-in-100 odds: percent(0) is never true and percent(100) is always
    // true.
    bool percent(unsigned chance) { return next() % 100 < chance; }
    // Takes the array by reference so that N is its real element count; pick on a four-word array
    // draws next() % 4.
    template <typename T, size_t N> const T &pick(const T (&items)[N]) { return items[next() % N]; }
    // Fisher-Yates written out, because std::shuffle's order is not portable.
    template <typename T> void shuffle(std::vector<T> &items) {
        // Walks from the back, swapping slot i-1 with a slot drawn from the first i, so each step
        // consumes exactly one number and the result depends only on the state.
        for (size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[next() % i]);
    }

  private:
    // Starts at the seed and only ever grows by the fixed step in next().
    uint64_t state_;
};

// Decimal text with no padding or sign, such as 1048576 for 1 * 1048576.
std::string number(uint64_t value) { return std::to_string(value); }

// The parts of a braced list are evaluated left to right, unlike the operands
// of "+", so random parts joined here come out in the same order everywhere.
std::string concat(std::initializer_list<std::string> parts) {
    // Parts are appended in list order; an empty list gives an empty string.
    std::string text;
    for (const auto &part : parts)
        text += part;
    return text;
}

// Zero-pads to at least `width` digits: padded(7, 2) gives "07" and padded(123, 2) gives "123".
std::string padded(unsigned value, int width) {
    char text[16];
    // The 16-byte buffer holds any 32-bit unsigned value with the widths used here; snprintf
    // truncates rather than overruns if a width were larger.
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

// Writes lines with one line end style and one spacing style around "=".
class IniWriter {
  public:
    // Keeps only a reference, so the string given here must outlive the writer; every line is
    // appended to it.
    explicit IniWriter(std::string &out) : out_(out) {}

    // The choice holds for every later line until it is changed again, including the blank line
    // after a section.
    void use_crlf(bool crlf) { line_end_ = crlf ? "\r\n" : "\n"; }
    void use_tight_equals(bool tight) { equals_ = tight ? "=" : " = "; }

    // No spaces are added inside the brackets, so a name with spaces, such as "Desktop Entry",
    // keeps them.
    void section(const std::string &name) { line("[" + name + "]"); }
    void key(const std::string &name, const std::string &value) { line(name + equals_ + value); }
    // The marker is followed by one space, as in "# text" or "; text".
    void comment(char marker, const std::string &text) {
        line(std::string(1, marker) + " " + text);
    }
    void blank() { line(""); }

  private:
    // Every write ends with the current line end, so the output always ends with a complete line.
    void line(const std::string &text) {
        out_ += text;
        out_ += line_end_;
    }

    // The caller's string, which collects all output.
    std::string &out_;
    // Starts as "\n" and " = " until use_crlf or use_tight_equals changes them.
    const char *line_end_ = "\n";
    const char *equals_ = " = ";
};

// ---- typical -------------------------------------------------------------

const char *const kWords[] = {"alpha", "bravo",  "delta", "echo",   "kilo",   "lima",
                              "oscar", "sierra", "tango", "victor", "yankee", "zulu"};
// Used both for quoted description values here and for unquoted values in the files corpus.
const char *const kSentences[] = {"Front end web server",
                                  "Handles login and token refresh",
                                  "Nightly export of the order tables",
                                  "Internal only, do not expose",
                                  "Primary replica in the north zone",
                                  "Reads from the shared message bus",
                                  "Owned by the platform team",
                                  "Serves static assets with long expiry"};
// Texts for comment lines; none contains a line break, so each comment stays on one line.
const char *const kCommentTexts[] = {
    "tuned for peak load",         "see the runbook before changing", "values below are defaults",
    "keep in sync with the proxy", "raised after the last incident",  "TODO review next quarter"};
const char *const kLevels[] = {"debug", "info", "warn", "error"};
const char *const kDirs[] = {"/var/lib", "/var/log", "/etc", "/srv", "/opt", "/run"};

// Joins a random directory, the unit, a random word and the suffix, such as "/srv/web01/kilo.log";
// an empty suffix gives a bare directory path.
std::string path_value(Random &random, const std::string &unit, const char *suffix) {
    return concat({random.pick(kDirs), "/", unit, "/", random.pick(kWords), suffix});
}

// Appends one lowercase hex digit per drawn number until there are exactly `digits` of them; index
// 16, the array's NUL, is never reached because of the modulo.
std::string hex_value(Random &random, size_t digits) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    while (text.size() < digits)
        text += kHex[random.next() % 16];
    return text;
}

// Each key of a typical section with the way its value is made.
using ValueMaker = std::string (*)(Random &, const std::string &unit);
// One row of the typical key table: a fixed key name and a plain function pointer that draws its
// value, given the section's unit name.
struct KeyKind {
    const char *name;
    ValueMaker value;
};

// 38 rows with distinct names; make_typical uses at most 30 of them per section, so each section
// takes distinct keys from a shuffled index list. The lambdas capture nothing, so each converts to
// a ValueMaker.
const KeyKind kTypicalKeys[] = {
    {"enabled", [](Random &r, const std::string &) { return std::string(r.percent(80) ? "true" : "false"); }},
    {"port", [](Random &r, const std::string &) { return number(r.between(1024, 65535)); }},
    {"host", [](Random &r, const std::string &u) { return u + "." + r.pick(kWords) + ".internal"; }},
    {"address",
     [](Random &r, const std::string &) {
         // Each octet is a separate concat part, so they are drawn in order; the last one is drawn
         // from 1 to 254.
         return concat({"10.", number(r.between(0, 255)), ".", number(r.between(0, 255)), ".",
                        number(r.between(1, 254))});
     }},
    {"description", [](Random &r, const std::string &) { return "\"" + std::string(r.pick(kSentences)) + "\""; }},
    {"user", [](Random &r, const std::string &) { return std::string(r.pick(kWords)); }},
    {"group", [](Random &r, const std::string &) { return std::string(r.pick(kWords)); }},
    {"workers", [](Random &r, const std::string &) { return number(r.between(1, 64)); }},
    {"timeout", [](Random &r, const std::string &) { return number(r.between(1, 300)); }},
    {"retries", [](Random &r, const std::string &) { return number(r.between(0, 9)); }},
    {"log.level", [](Random &r, const std::string &) { return std::string(r.pick(kLevels)); }},
    {"log.path", [](Random &r, const std::string &u) { return path_value(r, u, ".log"); }},
    {"log.rotate.size", [](Random &r, const std::string &) { return number(r.between(1, 512) * 1048576ull); }},
    {"log.rotate.keep", [](Random &r, const std::string &) { return number(r.between(1, 30)); }},
    {"tls.enabled", [](Random &r, const std::string &) { return std::string(r.percent(50) ? "yes" : "no"); }},
    {"tls.cert", [](Random &r, const std::string &u) { return path_value(r, u, ".pem"); }},
    {"tls.key", [](Random &r, const std::string &u) { return path_value(r, u, ".key"); }},
    {"limits.connections", [](Random &r, const std::string &) { return number(r.between(16, 20000)); }},
    {"limits.memory", [](Random &r, const std::string &) { return number(r.between(64, 8192)) + "M"; }},
    {"limits.cpu", [](Random &r, const std::string &) { return concat({number(r.between(0, 7)), ".", number(r.between(0, 9))}); }},
    {"data_dir", [](Random &r, const std::string &u) { return path_value(r, u, ""); }},
    {"pid_file", [](Random &r, const std::string &u) { return path_value(r, u, ".pid"); }},
    {"upstream", [](Random &r, const std::string &) { return concat({r.pick(kWords), ".svc:", number(r.between(1024, 9999))}); }},
    {"owner", [](Random &r, const std::string &) { return "\"Team " + std::string(r.pick(kWords)) + "\""; }},
    {"tags", [](Random &r, const std::string &) { return concat({r.pick(kWords), ",", r.pick(kWords), ",", r.pick(kWords)}); }},
    {"weight", [](Random &r, const std::string &) { return "0." + number(r.between(1, 99)); }},
    {"health.path", [](Random &r, const std::string &) { return "/" + std::string(r.pick(kWords)) + "/healthz"; }},
    {"health.interval", [](Random &r, const std::string &) { return number(r.between(5, 120)); }},
    {"health.timeout", [](Random &r, const std::string &) { return number(r.between(1, 30)); }},
    {"env", [](Random &r, const std::string &) { return std::string(r.percent(70) ? "production" : "staging"); }},
    {"region", [](Random &r, const std::string &) { return std::string(r.percent(50) ? "eu-north" : "us-east"); }},
    {"version", [](Random &r, const std::string &) { return concat({number(r.between(0, 9)), ".", number(r.between(0, 40)), ".", number(r.between(0, 99))}); }},
    {"checksum", [](Random &r, const std::string &) { return hex_value(r, 12); }},
    {"command", [](Random &r, const std::string &u) { return "\"/usr/bin/" + u + " --config " + path_value(r, u, ".conf") + "\""; }},
    {"schedule", [](Random &r, const std::string &) { return concat({"\"", number(r.between(0, 59)), " ", number(r.between(0, 23)), " * * *\""}); }},
    {"max_body_size", [](Random &r, const std::string &) { return number(r.between(1, 64) * 1024ull); }},
    {"cache.ttl", [](Random &r, const std::string &) { return number(r.between(10, 86400)); }},
    {"cache.size", [](Random &r, const std::string &) { return number(r.between(100, 100000)); }},
};

// Eight kinds and eight roles, whose 64 pairs name the sections of the typical corpus.
const char *const kKinds[] = {"service", "database", "cache",   "queue",
                              "worker",  "proxy",    "storage", "scheduler"};
const char *const kRoles[] = {"web", "api", "auth", "search", "mail", "batch", "etl", "gateway"};

// 8 to 30 keys, most sections near the low end as in real configs: about 13
// keys on average, so that 5,000 sections make about 2 MB.
unsigned skewed_key_count(Random &random) {
    // The product of two uniform draws leans low: with first = 11 and second = 4, 44 / 22 = 2
    // gives 10 keys, while only 22 * 22 reaches the top, 8 + 22 = 30.
    unsigned first = random.between(0, 22);
    unsigned second = random.between(0, 22);
    return 8 + first * second / 22;
}

// Every section and every key in a section is distinct, because some peers
// refuse duplicates; comments and blank lines never sit inside a value.
std::string make_typical() {
    // A fixed seed, different from the other corpora's seeds, so this corpus does not share their
    // sequence.
    Random random(0x7479706963616cull);
    std::string out;
    IniWriter ini(out);
    const unsigned sections = 5000;
    // 64 kind-and-role pairs; the number in a unit name goes up once every 64 sections.
    const unsigned pairs = std::size(kKinds) * std::size(kRoles);
    // Indexes into kTypicalKeys, reshuffled for each section, so the first `count` entries are
    // distinct keys in random order.
    std::vector<size_t> keys(std::size(kTypicalKeys));
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = i;
    for (unsigned s = 0; s < sections; ++s) {
        // For s = 70, the role index is (70 / 8) % 8 = 0 and the number is 70 / 64 + 1 = 2, giving
        // "web02"; the kind is 70 % 8 = 6, so the section is "storage.web02". Kind, role and
        // number together are distinct for each s below 5000, and the number stays at most 79,
        // within two digits.
        std::string unit = std::string(kRoles[(s / std::size(kKinds)) % std::size(kRoles)]) +
                           padded(s / pairs + 1, 2);
        // The style draws come before the section's other draws, so they apply to its comment,
        // header, keys and closing blank line.
        ini.use_crlf(random.percent(10));
        ini.use_tight_equals(random.percent(20));
        // This comment sits before the header, outside any section's key lines.
        if (random.percent(30))
            ini.comment('#', std::string(random.pick(kCommentTexts)));
        // A section's header always comes after its optional comment and before its keys.
        ini.section(std::string(kKinds[s % std::size(kKinds)]) + "." + unit);
        // The shuffle carries over from the previous section's order, which is still deterministic
        // since every step draws from the same generator.
        random.shuffle(keys);
        // Never above 30, so keys[k] below stays within the 38 shuffled indexes.
        unsigned count = skewed_key_count(random);
        for (unsigned k = 0; k < count; ++k) {
            // Comments and blank lines go only between whole key lines, never inside a value.
            if (random.percent(9)) {
                char marker = random.percent(50) ? ';' : '#';
                ini.comment(marker, random.pick(kCommentTexts));
            }
            // The value maker receives the unit so that host, path and command values mention
            // their own section.
            const KeyKind &kind = kTypicalKeys[keys[k]];
            ini.key(kind.name, kind.value(random, unit));
            if (random.percent(3))
                ini.blank();
        }
        // Every section ends with one blank line, including the last one.
        ini.blank();
    }
    return out;
}

// ---- wide ----------------------------------------------------------------

int decimal_digits(unsigned value) {
    // Counts digits by repeated division: 4999 takes three divisions and gives 4; zero gives 1.
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// One section of `keys` distinct names in a shuffled order, all of one width
// so that no name is a prefix of another.
std::string make_wide(unsigned keys) {
    // Own fixed seed, so every size of the wide corpus shuffles in its own repeatable order.
    Random random(0x77696465ull);
    std::vector<unsigned> order(keys);
    for (unsigned i = 0; i < keys; ++i)
        order[i] = i;
    random.shuffle(order);
    // The width of the largest index, so for 5000 keys every name runs from option_0000 to
    // option_4999 with four digits.
    const int width = decimal_digits(keys - 1);
    std::string out;
    IniWriter ini(out);
    ini.section("settings");
    // Keys come in shuffled order, not sorted, while each value is drawn after the order is
    // settled.
    for (unsigned key : order)
        ini.key("option_" + padded(key, width), number(random.between(0, 999999)));
    return out;
}

// ---- deep ----------------------------------------------------------------

// Few words per level, so that paths share long prefixes.
const char *const kDeepLevels[][4] = {
    {"org", "net", "com", "io"},           {"example", "acme", "initech", "globex"},
    {"platform", "infra", "apps", "data"}, {"eu", "us", "ap", "sa"},
    {"prod", "stage", "test", "dev"},      {"cluster", "pool", "ring", "group"},
    {"node", "shard", "replica", "slot"},  {"disk", "net", "cpu", "mem"},
    {"io", "queue", "cache", "limits"},    {"read", "write", "sync", "trim"},
    {"bytes", "count", "rate", "errors"},  {"max", "min", "avg", "last"},
};

// Takes one word from each of `levels` consecutive rows starting at first_level, so a word's row
// always matches its depth; callers keep first_level + levels within the 12 rows.
std::string dotted_path(Random &random, size_t first_level, size_t levels) {
    std::string path;
    // Dots go only between words, so one level gives a single word and zero levels give an empty
    // string.
    for (size_t level = first_level; level < first_level + levels; ++level) {
        if (!path.empty())
            path += '.';
        // Four choices per row, so paths at the same depth often share their leading words.
        path += random.pick(kDeepLevels[level]);
    }
    return path;
}

std::string make_deep() {
    // Own fixed seed, separate from the other corpora.
    Random random(0x64656570ull);
    std::string out;
    IniWriter ini(out);
    // A section and a key can join into the full name of another pair
    // ("a.b" + "c" and "a" + "b.c"); such a pair is left out.
    std::set<std::string> sections, full_names;
    // The outer loop runs until 700 distinct section names have been written; repeated names draw
    // again without writing anything.
    const unsigned section_count = 700;
    while (sections.size() < section_count) {
        // A section spans rows 0 to section_levels - 1, and its keys continue from the next row.
        unsigned section_levels = random.between(2, 5);
        std::string name = dotted_path(random, 0, section_levels);
        // Only a new name reaches the header, so no section appears twice.
        if (!sections.insert(name).second)
            continue;
        ini.section(name);
        std::set<std::string> keys;
        // The inner loop keeps drawing until this many keys are accepted, so rejected keys cost
        // extra draws but not a smaller section.
        unsigned key_count = random.between(15, 40);
        while (keys.size() < key_count) {
            // 8 to 12 rows in all, so a key has between 3 and 10 levels, ending at most at row 11,
            // the last one.
            unsigned total_levels = random.between(8, 12);
            // Starting at row section_levels makes the section and key read together as one path
            // of consecutive rows.
            std::string key = dotted_path(random, section_levels, total_levels - section_levels);
            // A key counts only if it is new to this section and its joined name is new across the
            // whole corpus; if the first check passes and the second fails, the key stays in
            // `keys` but is not written, and drawing goes on.
            if (keys.insert(key).second && full_names.insert(name + "." + key).second)
                ini.key(key, number(random.between(0, 100000)));
        }
        // One blank line closes each section.
        ini.blank();
    }
    return out;
}

// ---- small ---------------------------------------------------------------

const char kSmall[] = R"(# Order service configuration
# Values are read once at start; send SIGHUP to reload the [log] section.

[server]
host = 0.0.0.0
port = 8443
workers = 8
backlog = 512
read_timeout = 30
write_timeout = 30
idle_timeout = 120
max_header_bytes = 16384
public_url = "https://orders.example.com/api"

[server.tls]
enabled = true
cert = /etc/orders/tls/server.crt
key = /etc/orders/tls/server.key
min_version = 1.2
ciphers = ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384

[database]
driver = postgres
host = db-primary.internal
port = 5432
name = orders
user = orders_app
password_file = /run/secrets/orders_db
pool.min = 4
pool.max = 32
pool.idle_timeout = 300
statement_timeout = 15000
; the replica takes reads when lag stays under this many seconds
replica.host = db-replica.internal
replica.max_lag = 5

[cache]
backend = redis
address = cache.internal:6379
database = 2
ttl.default = 600
ttl.catalog = 3600
ttl.session = 1800
key_prefix = orders:

[queue]
url = amqp://queue.internal:5672/orders
exchange = orders.events
prefetch = 64
retry.max = 5
retry.backoff_ms = 250
dead_letter = orders.dead

[log]
level = info
format = json
path = /var/log/orders/service.log
rotate.size = 104857600
rotate.keep = 14
; request bodies are never logged
access_log = true
slow_request_ms = 750

[metrics]
enabled = true
listen = 127.0.0.1:9102
namespace = orders
histogram.buckets = 5,10,25,50,100,250,500,1000

[features]
new_checkout = true
gift_cards = false
split_payments = true
banner_text = "Free shipping on orders over 50 EUR"

[payment.provider]
name = stripe
endpoint = https://api.payments.example.net/v1
timeout = 10
webhook_secret_file = /run/secrets/payment_webhook

[email]
smtp.host = smtp.internal
smtp.port = 587
smtp.starttls = true
from = "Order Desk <orders@example.com>"
reply_to = support@example.com
template_dir = /usr/share/orders/mail

[scheduler]
cleanup.cron = "15 3 * * *"
report.cron = "0 6 * * 1"
report.recipients = finance@example.com,ops@example.com
timezone = Europe/Berlin

[limits]
orders_per_minute = 1200
items_per_order = 250
upload_bytes = 10485760
# per customer, counted over a sliding hour
coupon_attempts = 20

[search]
index = /var/lib/orders/search
refresh_interval = 30
languages = en,de,fr,sv
synonyms_file = /etc/orders/synonyms.txt
result_limit = 100

[audit]
enabled = true
sink = file
path = /var/log/orders/audit.log
fields = user,action,order_id,amount,currency
retention_days = 400
)";

// ---- files ---------------------------------------------------------------

// Names that most real files share, as [Unit] or [Desktop Entry] do.
const char *const kCommonSections[] = {"Unit",
                                       "Service",
                                       "Install",
                                       "Socket",
                                       "Timer",
                                       "Mount",
                                       "Path",
                                       "Slice",
                                       "Desktop Entry",
                                       "metadata",
                                       "options",
                                       "options.entry_points",
                                       "options.packages.find",
                                       "bdist_wheel",
                                       "flake8",
                                       "tool:pytest",
                                       "General",
                                       "Settings",
                                       "Default Applications",
                                       "Added Associations"};
// Each prefix is joined directly to a generated word, so the space or punctuation at its end
// becomes part of the section name.
const char *const kSectionFamilies[] = {"Desktop Action ", "program:", "profile.", "Sensor ",
                                        "remote.",         "plugin ",  "env:",     "Device "};
// 48 key names; make_files takes at most 8 distinct ones per section from a shuffled index list.
const char *const kFileKeys[] = {"Description",
                                 "Documentation",
                                 "After",
                                 "Before",
                                 "Wants",
                                 "Requires",
                                 "ConditionPathExists",
                                 "Type",
                                 "ExecStart",
                                 "ExecReload",
                                 "ExecStop",
                                 "Restart",
                                 "RestartSec",
                                 "User",
                                 "Group",
                                 "WorkingDirectory",
                                 "Environment",
                                 "EnvironmentFile",
                                 "WantedBy",
                                 "Alias",
                                 "ListenStream",
                                 "Accept",
                                 "OnCalendar",
                                 "Persistent",
                                 "Name",
                                 "GenericName",
                                 "Comment",
                                 "Exec",
                                 "TryExec",
                                 "Icon",
                                 "Terminal",
                                 "Categories",
                                 "MimeType",
                                 "Keywords",
                                 "StartupNotify",
                                 "NoDisplay",
                                 "name",
                                 "version",
                                 "author",
                                 "license",
                                 "url",
                                 "python_requires",
                                 "packages",
                                 "install_requires",
                                 "max-line-length",
                                 "exclude",
                                 "addopts",
                                 "testpaths"};

// One draw picks among six value shapes, and the later draws fill the chosen shape.
std::string file_value(Random &random) {
    // Cases 0 to 4 and the default each take one of the six remainders, so each shape is about
    // equally likely.
    switch (random.next() % 6) {
    case 0:
        return concat({"/usr/bin/", random.pick(kWords), "-", random.pick(kRoles)});
    case 1:
        return std::string(random.percent(50) ? "true" : "false");
    case 2:
        return number(random.between(0, 5000));
    case 3:
        return concat({random.pick(kWords), ";", random.pick(kRoles), ";"});
    case 4:
        return std::string(random.pick(kSentences));
    default:
        return concat(
            {random.pick(kRoles), ".", random.pick(kKinds), " ", random.pick(kWords), ".target"});
    }
}

// The common names first, then names made from a family and a word until
// there are `count`.
std::vector<std::string> file_section_names(Random &random, size_t count) {
    // The 20 common names come first, so they hold the lowest indexes, which section_uses favours.
    std::vector<std::string> names(std::begin(kCommonSections), std::end(kCommonSections));
    // Seeds the set with the common names so that no generated name can repeat them.
    std::set<std::string> seen(names.begin(), names.end());
    // A name already seen is discarded and another drawn, so the list ends with exactly `count`
    // distinct names, or all 20 common names if `count` is smaller.
    while (names.size() < count) {
        std::string name = concat({random.pick(kSectionFamilies), random.pick(kWords), "-",
                                   random.pick(kRoles), number(random.between(1, 99))});
        // Draws for a discarded name still advance the generator, which keeps the result
        // repeatable.
        if (seen.insert(name).second)
            names.push_back(name);
    }
    return names;
}

// Every name three times, then more uses drawn with a strong lean towards the
// front of the list, so that the common names come back in thousands of
// "files" and the others a few times each; then shuffled into file order.
std::vector<size_t> section_uses(Random &random, size_t names, size_t uses) {
    // Holds name indexes, one entry for each section the files corpus will write.
    std::vector<size_t> order;
    // Three uses of each name make 15,000 of the 25,000 entries for 5,000 names.
    for (size_t name = 0; name < names; ++name)
        order.insert(order.end(), {name, name, name});
    // If `uses` is below three times `names`, no extra uses are drawn and the list keeps every
    // base use.
    while (order.size() < uses) {
        // The fourth power of a 16-bit fraction, in integers so that every
        // platform rounds it alike.
        uint64_t part = random.next() >> 48;
        // Squares the top 16 bits of a draw and keeps 16 bits: part = 32768 gives square = 16384.
        uint64_t square = (part * part) >> 16;
        // Scales the fourth power by `names`: with square = 16384, 2^28 * 5000 >> 32 gives index
        // 312. Even with part = 65535 the result stays below `names`, and the product fits in 64
        // bits.
        order.push_back(size_t((square * square * names) >> 32));
    }
    // Shuffled so that the uses of one name are spread through the output instead of adjacent.
    random.shuffle(order);
    return order;
}

std::string make_files() {
    // Own fixed seed for the files corpus.
    Random random(0x66696c6573ull);
    // 25,000 section uses over 5,000 distinct names, so most names appear several times as
    // separate sections.
    const size_t distinct_names = 5000, sections = 25000;
    std::vector<std::string> names = file_section_names(random, distinct_names);
    std::vector<size_t> keys(std::size(kFileKeys));
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = i;
    std::string out;
    IniWriter ini(out);
    // The section names are drawn first, then the uses, and only then the per-section text, so
    // this order of steps fixes the output.
    for (size_t name : section_uses(random, distinct_names, sections)) {
        // Line ends are never changed here, so this corpus uses "\n" throughout, while tight "="
        // appears in about 85% of sections.
        ini.use_tight_equals(random.percent(85));
        if (random.percent(20)) {
            char marker = random.percent(70) ? '#' : ';';
            ini.comment(marker, random.pick(kCommentTexts));
        }
        // A repeated name starts a new section each time, as a separate file with the same header
        // would.
        ini.section(names[name]);
        random.shuffle(keys);
        // Two draws add to 1 to 8 keys, which leans towards the middle, and the count stays well
        // within the 48 shuffled indexes.
        unsigned count = random.between(1, 4);
        count += random.between(0, 4);
        for (unsigned k = 0; k < count; ++k)
            ini.key(kFileKeys[keys[k]], file_value(random));
        ini.blank();
    }
    return out;
}

// ---- real ----------------------------------------------------------------

bool has_ini_name(const std::filesystem::path &path) {
    // Unit file suffixes count only for paths under a "/systemd/" directory, as checked below.
    static const char *const kUnitSuffixes[] = {".service", ".socket", ".timer", ".target",
                                                ".mount",   ".path",   ".slice"};
    // The filename and the extension are compared as strings; extension() includes its leading
    // dot.
    std::string name = path.filename().string();
    std::string suffix = path.extension().string();
    // These names qualify wherever they are found.
    if (name == "setup.cfg" || suffix == ".ini" || suffix == ".desktop")
        return true;
    // A plain substring test on the whole path, so "/systemd/" anywhere in it qualifies.
    if (path.string().find("/systemd/") == std::string::npos)
        return false;
    // An exact match against one of the seven suffixes; anything else is rejected.
    return std::find(std::begin(kUnitSuffixes), std::end(kUnitSuffixes), suffix) !=
           std::end(kUnitSuffixes);
}

// Strips spaces and tabs only, and returns an empty view for a line made of them.
std::string_view trim_left(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// Keeps to the common ground of INI readers, so that every parser compared
// reads the same text: the file opens with a section, every other line is
// blank, a comment, a section header or an unindented key=value line, no line
// continues onto the next and every line is short.
bool is_plain_ini(std::string_view text) {
    // Longer lines reject the whole file, and the length is measured after one trailing "\r" is
    // removed.
    const size_t max_line = 190;
    bool seen_section = false;
    while (!text.empty()) {
        // The last line need not end in "\n"; npos then takes the rest of the text.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Consumes the line and its "\n", or everything when no "\n" is left, so the loop always
        // ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Strips a single CRLF carriage return; any other "\r" left in the line rejects the file
        // below.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A NUL byte or a bare carriage return anywhere in a line rejects the file.
        if (line.size() > max_line || line.find('\0') != std::string_view::npos ||
            line.find('\r') != std::string_view::npos)
            return false;
        // Leading blanks are allowed on blank lines, comments and headers, but not on key lines.
        std::string_view body = trim_left(line);
        // Comment lines are skipped before the backslash check, so a comment may end in "\".
        if (body.empty() || body.front() == '#' || body.front() == ';')
            continue;
        // A trailing backslash on any header or key line rejects the file, since some readers
        // treat it as a continuation.
        if (!line.empty() && line.back() == '\\')
            return false;
        // A header must end in "]" and have at least one character inside: "[a]" passes and "[]"
        // fails.
        if (body.front() == '[') {
            // Brackets inside a header are not checked, so "[a]b]" passes.
            if (body.back() != ']' || body.size() < 3)
                return false;
            seen_section = true;
            continue;
        }
        // The first "=" splits the line; a later "=" is part of the value.
        size_t equals = line.find('=');
        // Rejects a key line before the first header, an indented line, an empty name, a line
        // without "=", and a bracket before the "=". A bracket in the value is allowed.
        if (!seen_section || body.size() != line.size() || equals == 0 ||
            equals == std::string_view::npos || line.find_first_of("[]") < equals)
            return false;
    }
    // An empty text, or one with only comments and blanks, has no section and is rejected.
    return seen_section;
}

std::string read_file(const std::filesystem::path &path) {
    // Binary mode keeps CRLF line ends for is_plain_ini to see.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened gives an empty string, which is_plain_ini rejects.
    return text.str();
}

std::vector<std::filesystem::path> find_ini_files() {
    namespace fs = std::filesystem;
    // Roots that do not exist set `error` in the iterator's constructor, so their loop body never
    // runs.
    static const char *const kRoots[] = {"/etc", "/usr/lib", "/usr/local/lib", "/usr/share"};
    // Files over 256 KiB are skipped before reading.
    const std::uintmax_t max_file = 256 * 1024;
    std::set<fs::path> found; // canonical paths: units are often linked under several names
    for (const char *root : kRoots) {
        // Reset for each root, so an error in one tree stops only that tree's walk.
        std::error_code error;
        // Unreadable directories are passed over instead of ending the walk.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            error);
        // increment(error) reports failures without exceptions; the first error ends this root's
        // walk.
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            // The cheap name test runs first, and errors from the status and size calls are
            // ignored; such a check counts as failed, so the entry is skipped.
            if (!has_ini_name(it->path()) || !it->is_regular_file(ignored) ||
                it->file_size(ignored) > max_file)
                continue;
            // A path that fails to resolve sets `ignored` and is left out.
            fs::path real = fs::canonical(it->path(), ignored);
            if (!ignored)
                found.insert(real);
        }
    }
    // The set returns paths in sorted order, so one file system always gives the same file order.
    return {found.begin(), found.end()};
}

} // namespace

// Lists exactly the names make_corpus recognises, in a fixed order; make_real_corpus is not among
// them.
std::vector<std::string> corpus_names() {
    return {"typical", "wide_5k", "wide", "wide_500k", "deep", "small", "files"};
}

// Generated corpora are rebuilt on each call; callers that use one text several times keep their
// own copy.
std::string make_corpus(std::string_view name) {
    if (name == "typical")
        return make_typical();
    if (name == "wide_5k")
        return make_wide(5000);
    if (name == "wide")
        return make_wide(50000);
    if (name == "wide_500k")
        return make_wide(500000);
    if (name == "deep")
        return make_deep();
    if (name == "small")
        return kSmall;
    if (name == "files")
        return make_files();
    // An unknown name gives an empty string instead of failing.
    return "";
}

// Joins accepted files in sorted path order; if no file is accepted, the result is empty.
std::string make_real_corpus() {
    std::string out;
    for (const auto &path : find_ini_files()) {
        std::string text = read_file(path);
        // Only files every compared parser reads alike are kept.
        if (!is_plain_ini(text))
            continue;
        out += text;
        // Accepted text is never empty, so out.back() is defined; adding a final "\n" keeps the
        // next file's first line from joining this file's last one.
        if (out.back() != '\n')
            out += '\n';
    }
    return out;
}

} // namespace daduzozi_corpus
