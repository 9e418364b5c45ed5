#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

// How much of a site's code is read for its vocabulary: dictation waits for it, so it stays
// small on the largest projects.
struct SiteVocabularyLimits {
    int maxFiles = 1500;
    qint64 maxFileBytes = 128 * 1024;
    int maxPhrases = 400;
    int budgetMs = 400;
};

// The words of an identifier as they are said: camelCase, PascalCase, snake_case,
// kebab-case, dotted and slashed names split into lower-case words, digits and single
// letters dropped. "InvoiceController" gives "invoice controller",
// "2024_01_01_create_invoices_table" gives "create invoices table".
QString spokenIdentifier(const QString& identifier);

// The names in a site's code as phrases to say: class, interface, trait, enum and function
// names, table names, route paths and route names, and the names of the code files, each
// as spokenIdentifier() says it, the most frequent first. Vendor, node_modules, hidden and
// build folders are skipped; reading stops at the limits. Runs off the GUI thread.
QStringList siteCodePhrases(const QString& folder, const SiteVocabularyLimits& limits = {});

} // namespace zenk
