#pragma once
// `zorvhost diagnose`: what the plug-in will find on this machine and why,
// read without changing anything.
namespace zorvhost {

struct DiagnoseOptions {
    bool json = false;
    // Also create the updater's COM object as the update check does, and release it.
    bool connect = false;
    // Every client's findings, not only those of the clients that are not ok.
    bool all = false;
    // The plug-in DLL to load and identify; null for none.
    const wchar_t* pluginPath = nullptr;
};

// Prints the findings and the summary; returns the exit code.
int RunDiagnose(const DiagnoseOptions& options);

}  // namespace zorvhost
