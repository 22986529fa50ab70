#pragma once
// Whether the local installation is out of date: compares the menu program
// of the server folder with that of the local folder.
#include <string>

class TNLQ_ClientUpdateCheck {
public:
    TNLQ_ClientUpdateCheck() = default;
    virtual ~TNLQ_ClientUpdateCheck() = default;

    // True when the local installation should be updated (also when the
    // server's menu program is missing); False when the paths cannot be
    // determined or both files agree. Exceptions reach the caller.
    bool UpdateNeeded();

private:
    bool ReadClientPaths(std::string& ServerPath, std::string& LocalPath);
    bool MenuFilesDiffer(const std::string& ServerPath, const std::string& LocalPath);
    void ReadConfigFileName(std::string& FileName);

    friend class TNLQ_ClientUpdateCheckTestAccess;
};

// Runs one check with a fresh check object.
bool CheckUpdateNeeded();
