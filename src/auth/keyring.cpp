// The refresh token's item in the system keyring (Secret Service).
#include <libsecret/secret.h>

#include <cstring>

#include "auth/secret_store.hpp"

namespace quilmark::auth {

// Zeros are written through a volatile pointer so the stores count as observable and are kept
// before clear(); the bytes covered are those up to size().
void wipe(std::string& s) {
    if (!s.empty()) {
        volatile char* p = s.data();
        for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
    s.clear();
}

namespace {

// Initialised once, on first call, and shared by every search and store; both attributes are
// strings, the service one fixed and the account one set per store.
const SecretSchema* schema() {
    // Matched by attributes only, so that other tools (secret-tool) find it.
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = kSecretService;
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// One keyring item per project reference, with account_ as its account attribute. Each call opens
// its own service connection, searches by the two attributes and releases what it got before
// returning.
class KeyringStore final : public SecretStore {
public:
    explicit KeyringStore(std::string account) : account_(std::move(account)) {}

    // A failure reaching the service or searching keeps the default Failed outcome. No match gives
    // NotFound, and only the first item found is read.
    ReadResult read(bool interactive) override {
        ReadResult out;
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) {
            g_clear_error(&error);
            return out;
        }
        GHashTable* attrs = attributes();
        // LOAD_SECRETS fetches values along with the search. UNLOCK is added only when prompting
        // is allowed, so otherwise a locked collection yields an item without its secret.
        int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS;
        if (interactive) flags |= SECRET_SEARCH_UNLOCK;
        GList* items =
            secret_service_search_sync(service, schema(), attrs, SecretSearchFlags(flags), nullptr, &error);
        g_hash_table_unref(attrs);
        g_object_unref(service);
        if (error) {
            g_clear_error(&error);
            return out;
        }
        // An empty list is how the search reports that no item matched.
        if (!items) {
            out.outcome = Outcome::NotFound;
            return out;
        }
        SecretItem* item = SECRET_ITEM(items->data);
        SecretValue* value = secret_item_get_secret(item);
        if (value) {
            gsize len = 0;
            const gchar* data = secret_value_get(value, &len);
            // Must be UTF-8 text.
            if (data && g_utf8_validate(data, gssize(len), nullptr)) {
                out.value.assign(data, len);
                out.outcome = Outcome::Ok;
            }
            secret_value_unref(value);
        }
        // A locked item without its secret counts as a failure.
        g_list_free_full(items, g_object_unref);
        return out;
    }

    // Non-interactive saves that find no existing item fall through to the store call at the end,
    // and so does every interactive save.
    bool save(const std::string& value, bool interactive) override {
        // Without interaction the existing, unlocked item is updated in
        // place: nothing here may ask to unlock a collection.
        if (!interactive) {
            GError* error = nullptr;
            SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
            if (!service) {
                g_clear_error(&error);
                return false;
            }
            GHashTable* attrs = attributes();
            GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
            g_hash_table_unref(attrs);
            g_object_unref(service);
            // A search error is dropped here: items is then empty, and control falls through to
            // storing a new item.
            g_clear_error(&error);
            if (items) {
                SecretItem* item = SECRET_ITEM(items->data);
                bool ok = false;
                // A locked item answers false rather than leading to an unlock prompt.
                if (!secret_item_get_locked(item)) {
                    SecretValue* v = secret_value_new(value.c_str(), gssize(value.size()), "text/plain");
                    ok = secret_item_set_secret_sync(item, v, nullptr, &error);
                    secret_value_unref(v);
                    g_clear_error(&error);
                }
                g_list_free_full(items, g_object_unref);
                return ok;
            }
        }
        GError* error = nullptr;
        GHashTable* attrs = attributes();
        // Writes the value under the two attributes in the default collection, labelled for the
        // user.
        gboolean ok = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, "Quilmark sign-in",
                                                  value.c_str(), nullptr, &error);
        g_hash_table_unref(attrs);
        g_clear_error(&error);
        return ok;
    }

    // Every matching item goes. A locked one cannot be deleted (the Secret
    // Service skips it without a word), so it makes the removal fail rather
    // than leave a token that a later launch would sign in with.
    bool remove(bool) override {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) {
            g_clear_error(&error);
            return false;
        }
        GHashTable* attrs = attributes();
        GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attrs);
        g_object_unref(service);
        if (error) {
            g_clear_error(&error);
            return false;
        }
        // Starts true so that an empty match list counts as a completed removal, as the interface
        // requires for an absent item.
        bool ok = true;
        for (GList* at = items; at; at = at->next) {
            SecretItem* item = SECRET_ITEM(at->data);
            if (secret_item_get_locked(item) || !secret_item_delete_sync(item, nullptr, &error)) ok = false;
            g_clear_error(&error);
        }
        g_list_free_full(items, g_object_unref);
        return ok;
    }

private:
    // Keys are string literals and are never freed; values are g_strdup copies that the table
    // frees with g_free when the caller unrefs it.
    GHashTable* attributes() const {
        GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert(t, const_cast<char*>("service"), g_strdup(kSecretService));
        g_hash_table_insert(t, const_cast<char*>("account"), g_strdup(account_.c_str()));
        return t;
    }

    std::string account_;
};

}  // namespace

// The project reference becomes the item's account attribute, so each project has its own item.
std::shared_ptr<SecretStore> make_keyring_store(std::string project_ref) {
    return std::make_shared<KeyringStore>(std::move(project_ref));
}

}  // namespace quilmark::auth
