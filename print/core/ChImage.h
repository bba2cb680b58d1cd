#pragma once
// Image channels: a display channel that reads its pixels from one DICOM
// file or stream (TChImage), and the series, study and list that group such
// channels with lookup by UID and command fan-out.
//
// Descriptors: a channel opened from a path reads the header once, keeps
// what it needs in memory and closes the file; each frame read reopens the
// file by its path and closes it again, so that thousands of panels never
// hold thousands of descriptors. A channel opened from a caller's stream
// keeps that stream (it has no path to reopen).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "imaging/dicom/DicomRecords.h"
#include "print/core/ChannelTrasform.h"
#include "print/core/PrintCoreMessages.h"
#include "print/overlay/OverlayModels.h"
#include "platform/stream.h"

namespace korva {

class TSerieChannel;
class TStudyChannel;

inline constexpr auto& MsgFileNotExist = msg::FileNotExist;
inline constexpr auto& MsgImageSize = msg::PrintImageSizeInvalid;
inline constexpr auto& MsgReportNotImage = msg::ReportNotImage;
inline constexpr auto& MsgFileChanged = msg::FileChangedOnDisk;

// The corner-text models of the print library, one store for the process.
TModelliOverlay& GlobalModelliOverlay();

class TChImage : public TChannelTrasform {
public:
    TChImage();
    ~TChImage() override;

    // Base clear, then close, forget the path and the instance attributes.
    void Clear() override;

    const std::filesystem::path& PathFile() const { return FPathFile; }
    // Accepted only while no image is open.
    void SetPathFile(const std::filesystem::path& p);
    // An image is loaded (its header known).
    bool IsOpen() const { return FOpen; }
    // A descriptor is held right now (only between reads for path channels;
    // for stream channels while open).
    bool HoldsStream() const { return FStream != nullptr; }
    TSerieChannel* OwnerSerie() const { return FOwnerSerie; }

    // Reads the file at PathFile (nothing when empty) and opens the image
    // with modelloOverlay, or the modality's model when nullptr. Raises
    // MsgFileNotExist when it cannot be opened, the DICOM layer's errors when
    // it cannot be read; the channel is then closed with an empty path.
    // The file's identity is kept: every later read of it (frames, previews,
    // a reopen) refuses with MsgFileChanged when the file no longer holds
    // that image (OpenPlacedFile).
    void Open(const std::vector<std::string>* modelloOverlay = nullptr);
    // Opens the image of ds whose values stay in AStream (read with LimitLen
    // >= LOAD_ALL_LINKED); the channel keeps AStream. A channel already open
    // is cleared first.
    void OpenFromStream(TDataset& ds, std::shared_ptr<TStream> AStream,
                        const std::vector<std::string>* modelloOverlay = nullptr);
    void Close();

    // The frame loader: frame `frame` into MD and its overlays (UINT8, 255
    // marks a pixel) into MDOv, which is emptied when the image has none.
    // Both are emptied for a frame outside 0 .. max(frames, 1) - 1. A closed
    // channel with a path opens first.
    void LoadFrame(TMatrice2D& MD, TMatrice2D& MDOv, int32_t frame);
    void GetMatrice(TMatrice2D& MD, int32_t idxFrame);
    // The frame drawn at W x H as a BMP into bmp; black for a frame out of
    // range. False when it could not be drawn (the picture is then blue).
    bool GetPreview(int32_t W, int32_t H, int32_t idxFrame, TStream& bmp);
    // The data set re-read from the file with every value in memory; an
    // empty one when closed.
    std::unique_ptr<TDataset> GetDataset();

    TRecCommon InstanceInfo;
    // Patient, study and series of the image (filled when it opens).
    TRecPatient PatientInfo;
    TRecStudy StudyInfo;
    TRecSerie SerieInfo;

private:
    friend class TSerieChannel;
    // The stream to read from: the one held, or the file opened by path
    // (closed again when the returned holder goes), checked to be the file
    // that was opened.
    std::shared_ptr<TStream> AcquireStream();
    // A channel closed with its path set opens again on demand, checked to
    // be the same file, keeping the user's window.
    void Reopen();
    // The file at PathFile, refused with MsgFileChanged when it no longer
    // holds the image opened: another version of the file (touched, copied
    // again) whose header names the same image with its pixels coded and
    // placed alike reads on, and is recorded.
    std::shared_ptr<TReadFileStream> OpenPlacedFile();

    TSerieChannel* FOwnerSerie = nullptr;
    std::filesystem::path FPathFile;
    std::shared_ptr<TStream> FStream;
    bool FOpen = false;
    std::optional<TFileIdentity> FIdentity;  // of the file opened by path
    TImageFileMark FMark;                    // what its header said of the image
};

class TSerieChannel {
public:
    TSerieChannel() = default;
    ~TSerieChannel();
    TSerieChannel(const TSerieChannel&) = delete;
    TSerieChannel& operator=(const TSerieChannel&) = delete;

    TStudyChannel* OwnerStudy() const { return FOwnerStudy; }
    int32_t Count() const { return static_cast<int32_t>(FList.size()); }
    TChImage* Item(int32_t i) const { return FList.at(static_cast<size_t>(i)).get(); }
    // Moves ch here from its previous series (or takes it over when it had none).
    void AddChImage(std::unique_ptr<TChImage> ch);
    void AddChImage(TChImage* ch);  // ch must be listed by another series
    int32_t FindIdxChImage(const std::string& uid) const;
    TChImage* FindChImage(const std::string& uid) const;
    // The image of ds's SOP Instance UID, or a new one opened from ds and AStream.
    TChImage* InsertInstance(TDataset& ds, std::shared_ptr<TStream> AStream);
    void SendComand(int32_t cmd, double par1, double par2, bool OnlySelected, const TChannelTrasform* Exclude);
    void SetOnResetEvent(TChannelTrasform::TResetEvent ev);
    void Clear();

    TRecSerie SerieInfo;

private:
    friend class TStudyChannel;
    std::unique_ptr<TChImage> Detach(TChImage* ch);
    TStudyChannel* FOwnerStudy = nullptr;
    std::vector<std::unique_ptr<TChImage>> FList;
    TChannelTrasform::TResetEvent FOnResetEvent;
};

class TListChannel;

class TStudyChannel {
public:
    TStudyChannel() = default;
    ~TStudyChannel();
    TStudyChannel(const TStudyChannel&) = delete;
    TStudyChannel& operator=(const TStudyChannel&) = delete;

    TListChannel* OwnerList() const { return FOwnerList; }
    int32_t CountSerie() const { return static_cast<int32_t>(FList.size()); }
    int32_t CountImages() const;
    TSerieChannel* Serie(int32_t i) const { return FList.at(static_cast<size_t>(i)).get(); }
    void AddChSerie(std::unique_ptr<TSerieChannel> ch);
    int32_t FindIdxSerie(const std::string& uid) const;
    TSerieChannel* FindSerie(const std::string& uid) const;
    // The study takes its patient and study from the first data set it is given.
    TChImage* InsertInstance(TDataset& ds, std::shared_ptr<TStream> AStream);
    // Reads a Part 10 stream (values over 256 bytes stay in it).
    TChImage* InsertInstance(std::shared_ptr<TStream> AStream);
    // Opens the file (MsgFileNotExist when it cannot be opened).
    TChImage* InsertInstance(const std::filesystem::path& PathFile);
    void SendComand(int32_t cmd, double par1, double par2, bool OnlySelected, const TChannelTrasform* Exclude);
    void SetOnResetEvent(TChannelTrasform::TResetEvent ev);
    void Clear();

    TRecPatient Patient;
    TRecStudy Study;

private:
    friend class TListChannel;
    TListChannel* FOwnerList = nullptr;
    std::vector<std::unique_ptr<TSerieChannel>> FList;
    TChannelTrasform::TResetEvent FOnResetEvent;
    bool FFilled = false;
};

class TListChannel {
public:
    int32_t CountStudy() const { return static_cast<int32_t>(FList.size()); }
    TStudyChannel* Study(int32_t i) const { return FList.at(static_cast<size_t>(i)).get(); }
    void AddChStudy(std::unique_ptr<TStudyChannel> ch);
    int32_t FindIdxStudy(const std::string& uid) const;
    TStudyChannel* FindStudy(const std::string& uid) const;
    void SendComand(int32_t cmd, double par1, double par2, bool OnlySelected, const TChannelTrasform* Exclude);
    void SetOnResetEvent(TChannelTrasform::TResetEvent ev);
    void Clear() { FList.clear(); }

private:
    std::vector<std::unique_ptr<TStudyChannel>> FList;
    TChannelTrasform::TResetEvent FOnResetEvent;
};

} // namespace korva
