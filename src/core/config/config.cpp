/*
 * Turns a TOML document into a Config value. setEmbedded stores the raw text; load copies it out
 * and hands it to parse, which runs the TOML parser, then decode, then checks that at least one
 * server came out. decode reads the tables through TableReader, where an absent key or table is
 * accepted but a value of the wrong type ends the whole parse with an error. Keys it does not ask
 * for are ignored. The stored text is the only shared state, and load fails while it is empty.
 */
#include "core/config/config.h"

#include <toml++/toml.h>
#include <algorithm>
#include <mutex>
#include <sstream>

namespace taldrove::config {

namespace {

std::mutex gMutex;
std::string gEmbedded;

std::string typeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "another type";
  }
}

// Reads text fields of one table; any value of another type is an error.
class TableReader {
 public:
  // A null table stands for an absent one: both readers then succeed and leave the field as it
  // was. The table is borrowed, so the parsed document must outlive the reader.
  TableReader(const toml::table* t, std::string path) : table_(t), path_(std::move(path)) {}
  Result<void> text(std::string_view key, std::string& out) const {
    if (!table_) return {};
    const toml::node* n = table_->get(key);
    if (!n) return {};
    if (const auto* s = n->as_string()) {
      out = s->get();
      return {};
    }
    // The position comes from the parser. With name = 5 in the second server, the text after it
    // reads "servers[1].name must be a string, not an integer".
    std::ostringstream where;
    where << n->source().begin;
    return fail(where.str() + ": " + path_ + "." + std::string(key) + " must be a string, not " + typeName(n->type()));
  }
  // An array of texts; any other value, or an item of another type, is an error.
  Result<void> texts(std::string_view key, std::vector<std::string>& out) const {
    if (!table_) return {};
    const toml::node* n = table_->get(key);
    if (!n) return {};
    std::ostringstream where;
    where << n->source().begin;
    const toml::array* arr = n->as_array();
    if (!arr)
      return fail(where.str() + ": " + path_ + "." + std::string(key) + " must be an array of strings, not " +
                  typeName(n->type()));
    // Cleared only once the value is known to be an array. A bad item further on leaves the
    // earlier ones in `out`, which does no harm as decode then drops the whole Config.
    out.clear();
    for (size_t i = 0; i < arr->size(); ++i) {
      const auto* s = (*arr)[i].as_string();
      if (!s)
        return fail(where.str() + ": " + path_ + "." + std::string(key) + "[" + std::to_string(i) +
                    "] must be a string, not " + typeName((*arr)[i].type()));
      out.push_back(s->get());
    }
    return {};
  }

 private:
  const toml::table* table_;
  std::string path_;
};

// Absent is a success with a null pointer, which TableReader accepts; only a value of another type
// fails. The pointer leads into `root`.
Result<const toml::table*> subTable(const toml::table& root, std::string_view key) {
  const toml::node* n = root.get(key);
  if (!n) return nullptr;
  if (const auto* t = n->as_table()) return t;
  return fail(std::string(key) + " must be a table");
}

Result<Config> decode(const toml::table& root) {
  Config c;
  const toml::table* b = TRY(subTable(root, "branding"));
  TableReader br(b, "branding");
  TRY(br.text("launcher_name", c.branding.launcherName));
  TRY(br.text("window_title", c.branding.windowTitle));
  TRY(br.text("primary_color", c.branding.primaryColor));
  TRY(br.text("logo_path", c.branding.logoPath));

  // A missing key just leaves the list empty here; parse rejects that afterwards.
  if (const toml::node* n = root.get("servers")) {
    const toml::array* arr = n->as_array();
    if (!arr) return fail("servers must be an array of tables");
    for (size_t i = 0; i < arr->size(); ++i) {
      const toml::table* t = (*arr)[i].as_table();
      if (!t) return fail("servers[" + std::to_string(i) + "] must be a table");
      Server s;
      TableReader r(t, "servers[" + std::to_string(i) + "]");
      TRY(r.text("id", s.id));
      TRY(r.text("name", s.name));
      TRY(r.text("manifest_url", s.manifestUrl));
      TRY(r.text("website", s.website));
      TRY(r.text("news_feed_url", s.newsFeedUrl));
      TRY(r.text("forums", s.forums));
      TRY(r.text("donate", s.donate));
      TRY(r.text("wiki", s.wiki));
      TRY(r.text("vote", s.vote));
      c.servers.push_back(std::move(s));
    }
  }

  const toml::table* sec = TRY(subTable(root, "security"));
  TRY(TableReader(sec, "security").text("manifest_pubkey_hex", c.security.manifestPubkeyHex));
  TRY(TableReader(sec, "security").texts("manifest_pubkeys_hex", c.security.manifestPubkeysHex));
  const toml::table* paths = TRY(subTable(root, "paths"));
  TRY(TableReader(paths, "paths").text("profiles_subdir", c.paths.profilesSubdir));
  return c;
}

}  // namespace

std::vector<std::string> Security::manifestKeys() const {
  std::vector<std::string> keys;
  if (!manifestPubkeyHex.empty()) keys.push_back(manifestPubkeyHex);
  // Compares the exact text and keeps first-seen order: single key "A" with list "", "A", "B", "B"
  // gives "A", "B".
  for (const auto& k : manifestPubkeysHex)
    if (!k.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  return keys;
}

void Server::toJson(json::Writer& w) const {
  w.beginObject()
      .member("id", id)
      .member("name", name)
      .member("manifestUrl", manifestUrl)
      .member("website", website)
      .member("newsFeedUrl", newsFeedUrl)
      .member("forums", forums)
      .member("donate", donate)
      .member("wiki", wiki)
      .member("vote", vote)
      .endObject();
}

void setEmbedded(std::string_view document) {
  std::lock_guard lock(gMutex);
  // Copies the bytes, so the caller's view need not outlive the call; a second call replaces the
  // text.
  gEmbedded.assign(document);
}

Result<Config> parse(std::string_view document) {
  toml::table root;
  // The parser reports syntax errors by throwing; they become a Result here, so callers have one
  // error path.
  try {
    root = toml::parse(document);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " (at " << e.source().begin << ")";
    return failWrap("parse embedded config", Error(msg.str()));
  }
  auto c = decode(root);
  if (!c) return failWrap("parse embedded config", std::move(c).error());
  if (c->servers.empty()) return fail("config.toml: at least one [[servers]] entry required");
  return c;
}

Result<Config> load() {
  std::string doc;
  {
    // Held only for the copy, so parsing runs unlocked on text that a concurrent setEmbedded
    // cannot change.
    std::lock_guard lock(gMutex);
    doc = gEmbedded;
  }
  if (doc.empty()) return fail("config not embedded — call config.SetEmbedded() in main before Load");
  return parse(doc);
}

}  // namespace taldrove::config
