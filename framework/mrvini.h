#pragma once
// The client configuration file as an INI object that keeps every line it
// does not change byte for byte.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The configuration file's own errors (operating-system failures come as
// platform::OsError): WriteString for text the file cannot hold as given (a
// line break, a name that would read back as something else, a character
// that the file's encoding lacks; nothing is changed then), a UTF-16 or
// binary file, and UpdateFile of a file that could not be read or has no
// name.
class TMRVIniError : public std::runtime_error {
public:
    explicit TMRVIniError(const std::string& text, std::string reason = {})
        : std::runtime_error(text), reason_(reason.empty() ? text : std::move(reason))
    {
    }
    // Why, without the file's name (the whole text where there is no more
    // to say).
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class TMRVIniFile {
public:
    TMRVIniFile();
    // Loads the file; see Load.
    explicit TMRVIniFile(const std::string& fileName);
    ~TMRVIniFile();
    TMRVIniFile(const TMRVIniFile&) = delete;
    TMRVIniFile& operator=(const TMRVIniFile&) = delete;

    // Reads the whole file. A missing file (or an empty name) reads as empty.
    // A file that exists but cannot be read (a folder, no permission) throws
    // platform::OsError; the object then stays empty and refuses UpdateFile,
    // so the unreadable file is never overwritten.
    void Load(const std::string& fileName);
    void Reload() { Load(fileName_); }
    // Throws what Load would throw for the file, without keeping anything:
    // whether it can be used at all, at the cost of reading it, not of
    // taking it apart.
    static void CheckReadable(const std::string& fileName);
    const std::string& FileName() const { return fileName_; }

    // Read as Windows reads profile files: section and key names match
    // without regard to case (a-z only); with duplicates, the first section
    // and the first key win; blanks around names and values are dropped, and
    // then a pair of matching quotes (' or ") around the value; a ';' after
    // a value belongs to it. Lines end in CR LF, LF or CR alone.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // A line keeps its quotes; a value that begins and ends with the same
    // quote is written in double quotes, so that it reads back as given.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool SectionExists(const std::string& section) const;
    void DeleteKey(const std::string& section, const std::string& key);

    // Writes the collected changes: atomically (temporary file beside it,
    // synced, renamed over). Throws platform::OsError when that fails; the
    // file on disk is then unchanged. Does nothing when nothing changed.
    // If another program changed the file since it was read, the changes
    // made here are laid over its current content instead of overwriting it.
    void UpdateFile();
    // Throws platform::OsError when UpdateFile could not write the file now.
    void CheckWritable() const;
    bool Modified() const;

    // The file's content as it would be written now, in its own encoding.
    std::string Serialize() const;

    enum class Encoding { Utf8, Utf8Bom, Windows1252 };
    Encoding FileEncoding() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::string fileName_;
};
