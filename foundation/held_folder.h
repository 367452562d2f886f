// A folder the program fills itself (an archive's files extracted into the editing copy the
// daemon handed out), held by a descriptor from the moment it was opened: every folder and file
// made, replaced or removed in it is reached from that descriptor by openat2 with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV, so that nothing is written through a symbolic link or
// onto another mount below it, whatever is put there meanwhile, and whatever is put in the
// folder's own place (a link, a mount) gets nothing: the writes go on in the folder held, and
// InPlace tells that its path no longer leads there. Where the system has no openat2 (a kernel
// before 5.6), every step fails with ENOSYS and says so; nothing is written by path instead.
//
// Names are found as the file layer finds them (Kiv::File::ResolveCase): a step that is not there
// as written is the entry of its folder equal to it ignoring case, when there is one. Each folder
// is listed once and kept with what this folder makes and removes in it, as a FolderListingScope
// keeps it: a folder the program alone fills while it holds it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class HeldFolder {
public:
    HeldFolder();
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens the folder the caller names, made with its parents when missing: where it lies is the
    // caller's choice (it may be reached through a link). False, with errno, when it cannot be.
    bool Open(const std::string& folder);
    // Opens `folder`, a folder below the data root `root`, as the program's folders there are
    // opened (OpenDataFolderBelow), made first when missing: never through a link, and only on the
    // mount of the data root. False, with the reason naming the folder in `why` and errno, when it
    // is not such a folder.
    bool OpenBelow(const std::string& root, const std::string& folder, std::string& why);

    // Opens the folder `name` of the open folder `parent` (one this process holds), as
    // OpenRealFolderOnMount does; `shown` is its path, `keeps` what it holds. False with the
    // reason.
    bool OpenIn(int parent, const std::string& name, const std::string& shown,
                std::string_view keeps, std::string& why);

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The path `relative` (below the folder, steps separated by '/' or '\') with each step as the
    // folder holds it, ignoring case; a step that is not there stays as written.
    std::string Found(std::string_view relative);

    // Makes the folder `relative` and every folder on its way that is missing; one there in any
    // letter case is used. False, with errno: ENOTDIR when something else stands in a folder's
    // place, ELOOP for a link, EXDEV for a mount on the way.
    bool MakeFolder(std::string_view relative);
    // Writes the file `relative`, whose folder must be there, whole: made new when nothing of its
    // name (in any letter case) is there, else through a twin beside it, renamed over the entry
    // under the name it has only once every byte is written. Flushed as WriteFileReplacing's
    // twins are (left to a DeferredFileSync's flush while one is open). False, with errno and the
    // reason in `whyNot` (when given): ELOOP when the entry or a folder on its way is a link (never
    // written through nor replaced), EXDEV for a mount, the system's reason for a failed write;
    // what was made of the file is then removed and an entry it would replace left as it was.
    bool WriteFile(std::string_view relative, std::string_view bytes,
                   std::string* whyNot = nullptr);
    // Removes the entry `relative` in any letter case: a file or a link unlinked (a link never
    // followed), a folder with everything in it (never leaving its mount). True when nothing of
    // the name is left, also when there was nothing; false with errno and the reason in `whyNot`.
    bool Remove(std::string_view relative, std::string* whyNot = nullptr);

    // Whether the folder's path still leads to the folder held, opened as it was opened. False,
    // with the reason naming the folder: what stands in its place now, or that it was replaced.
    bool InPlace(std::string& why) const;

    // The reason for a step refused with `error`, for the user.
    static std::string Reason(int error);
    // Tests only: while set, every step fails with ENOSYS, as on a system without openat2.
    static void SetOpenat2MissingForTests(bool missing);

private:
    struct Listings;

    // The folder `relative` (found) opened beneath the held one, by openat2 with `flags`.
    int OpenBeneath(const std::string& relative, int flags) const;
    void Close();

    int fd_ = -1;
    std::string path_;
    std::string root_;  // the data root it was opened below; empty when opened by its path
    std::unique_ptr<Listings> listings_;
};
