// A page-number index held in memory only, for a table read by the repair: its record page
// index is rebuilt from the table's record pages without writing a byte to the damaged file.
// It answers as the stored index does (TCRVPageIndexAccess); the root page number it was opened
// with is kept but never read.
#pragma once

#include "CRVBaseEngine/CRVPageIndexAccess.h"

#include <map>

class TCRVMemoryPageIndex final : public TCRVPageIndexAccess {
public:
    explicit TCRVMemoryPageIndex(TCRVCanAddNewItem canAdd) : FCanAdd(std::move(canAdd)) {}

    TCRVPageNo RootPageNo() const override { return FRootPageNo; }
    void CreateIndex(TCRVSessionID) override { FItems.clear(); }
    void OpenIndex(TCRVPageNo rootPageNo) override { FRootPageNo = rootPageNo; }
    void EmptyIndex(TCRVSessionID) override { FItems.clear(); }
    void DropIndex(TCRVSessionID) override {
        FItems.clear();
        FRootPageNo = KCRVNoPage;
    }
    bool FindPageForNewItem(TCRVSessionID sessionID, std::uint16_t amount, TCRVPageNo& pageNo) override;
    void AddPageItem(TCRVSessionID sessionID, std::uint16_t amount, TCRVPageNo pageNo) override;
    void DeletePageItem(TCRVSessionID sessionID, std::uint16_t amount, std::int32_t newValue,
                        TCRVPageNo pageNo) override;
    std::optional<std::uint16_t> GetPageValue(TCRVSessionID sessionID, TCRVPageNo pageNo) override;
    std::optional<TCRVTablePFSPageMapItem> GetFirst(TCRVSessionID sessionID) override;
    std::optional<TCRVTablePFSPageMapItem> GetLast(TCRVSessionID sessionID) override;
    std::optional<TCRVTablePFSPageMapItem> GetNext(TCRVSessionID sessionID, TCRVPageNo pageNo,
                                                   int missingCode) override;
    std::optional<TCRVTablePFSPageMapItem> GetPrior(TCRVSessionID sessionID, TCRVPageNo pageNo,
                                                    int missingCode) override;

private:
    TCRVCanAddNewItem FCanAdd;
    TCRVPageNo FRootPageNo = KCRVNoPage;
    std::map<TCRVPageNo, std::uint16_t> FItems;
};

// The factory for a table opened by the repair.
TCRVPageIndexFactory CRVMemoryPageIndexFactory();
