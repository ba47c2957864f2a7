// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/png_wic.h"

// The GUIDs of the imaging component are defined in this file (initguid), so nothing beyond
// ole32 is linked: windowscodecs itself is reached through COM.
#include <initguid.h>
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace mirotel::host {

namespace {

// Owns one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM for this thread while the encoder runs; left as it was when a caller had already set
// another apartment up.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

std::string Failure(const char* step, HRESULT result) {
  char text[120];
  std::snprintf(text, sizeof text, "PNG encoding failed: %s (Windows Imaging Component, HRESULT 0x%08lX)", step,
                static_cast<unsigned long>(result));
  return text;
}

// The rows top-down, each as long as its pixels need.
std::vector<BYTE> TopDownRows(const Picture& picture, UINT row_bytes) {
  std::vector<BYTE> rows(std::size_t{row_bytes} * picture.Layout.Rows);
  for (std::uint64_t y = 0; y < picture.Layout.Rows; ++y)
    std::memcpy(rows.data() + std::size_t{row_bytes} * y, picture.Row(y), row_bytes);
  return rows;
}

// A frame of the picture's size and pixel format in `encoder`. The encoder may offer a nearest
// format instead; the indices must be kept as they are, so any other is refused.
bool NewFrame(IWICBitmapEncoder* encoder, const BlockLayout& layout, ComRef<IWICBitmapFrameEncode>& frame,
              ComRef<IPropertyBag2>& options, std::string& error) {
  HRESULT hr;
  if (FAILED(hr = encoder->CreateNewFrame(frame.Out(), options.Out())) ||
      FAILED(hr = frame->Initialize(options.Get())) || FAILED(hr = frame->SetSize(static_cast<UINT>(layout.Width), static_cast<UINT>(layout.Rows)))) {
    error = Failure("no frame", hr);
    return false;
  }
  const WICPixelFormatGUID wanted = layout.BitsPerPixel == 4   ? GUID_WICPixelFormat4bppIndexed
                                    : layout.BitsPerPixel == 8 ? GUID_WICPixelFormat8bppIndexed
                                                           : GUID_WICPixelFormat24bppBGR;
  WICPixelFormatGUID format = wanted;
  if (FAILED(hr = frame->SetPixelFormat(&format))) {
    error = Failure("pixel format refused", hr);
    return false;
  }
  if (!IsEqualGUID(format, wanted)) {
    error = "PNG encoding failed: the Windows Imaging Component has no " + std::to_string(layout.BitsPerPixel) +
            "-bit PNG form";
    return false;
  }
  return true;
}

// The whole colour table of a palette picture, opaque, as our own writer's PLTE.
bool SetPalette(IWICImagingFactory* factory, IWICBitmapFrameEncode* frame, const Picture& picture, std::string& error) {
  WICColor colours[256];
  const UINT entries = picture.Layout.BitsPerPixel == 4 ? 16 : 256;
  for (UINT i = 0; i < entries; ++i) {
    const Bgr c = picture.Colour(i);
    colours[i] = 0xFF000000u | (WICColor{c.Red} << 16) | (WICColor{c.Green} << 8) | WICColor{c.Blue};
  }
  ComRef<IWICPalette> palette;
  HRESULT hr;
  if (FAILED(hr = factory->CreatePalette(palette.Out())) ||
      FAILED(hr = palette->InitializeCustom(colours, entries)) || FAILED(hr = frame->SetPalette(palette.Get()))) {
    error = Failure("palette refused", hr);
    return false;
  }
  return true;
}

// The pixels, top row first, into the frame; then the frame and the file committed.
bool WritePixels(IWICBitmapEncoder* encoder, IWICBitmapFrameEncode* frame, const Picture& picture, std::string& error) {
  const BlockLayout& layout = picture.Layout;
  const UINT row_bytes = static_cast<UINT>((std::uint64_t{layout.Width} * layout.BitsPerPixel + 7) / 8);
  std::vector<BYTE> rows = TopDownRows(picture, row_bytes);
  if (rows.size() > 0xFFFFFFFFu) {
    error = "PNG encoding failed: the picture is too large";
    return false;
  }
  HRESULT hr;
  if (FAILED(hr = frame->WritePixels(static_cast<UINT>(layout.Rows), row_bytes, static_cast<UINT>(rows.size()), rows.data())) ||
      FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit())) {
    error = Failure("writing the pixels", hr);
    return false;
  }
  return true;
}

// The bytes the encoder wrote into the memory stream, copied into `png`.
bool CopyStream(IStream* stream, std::vector<std::uint8_t>& png, std::string& error) {
  HRESULT hr;
  STATSTG about{};
  if (FAILED(hr = stream->Stat(&about, STATFLAG_NONAME))) {
    error = Failure("no stream size", hr);
    return false;
  }
  HGLOBAL memory = nullptr;
  if (FAILED(hr = GetHGlobalFromStream(stream, &memory))) {
    error = Failure("no stream memory", hr);
    return false;
  }
  const std::uint64_t size = about.cbSize.QuadPart;
  if (size > GlobalSize(memory)) {
    error = "PNG encoding failed: the stream is shorter than it says";
    return false;
  }
  const void* bytes = GlobalLock(memory);
  if (!bytes) {
    error = "PNG encoding failed: the stream's memory cannot be locked";
    return false;
  }
  bool copied = true;
  try {
    png.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  GlobalUnlock(memory);
  if (!copied) error = "PNG encoding failed: out of memory";
  return copied;
}

bool Encode(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error) {
  ComApartment apartment;
  if (!apartment.Usable()) {
    error = Failure("COM cannot start", apartment.Result());
    return false;
  }
  ComRef<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                factory.OutVoid());
  if (FAILED(hr)) {
    error = Failure("no imaging factory", hr);
    return false;
  }
  ComRef<IStream> stream;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) {
    error = Failure("no memory stream", hr);
    return false;
  }
  ComRef<IWICBitmapEncoder> encoder;
  if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out())) ||
      FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) {
    error = Failure("no PNG encoder", hr);
    return false;
  }
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  if (!NewFrame(encoder.Get(), picture.Layout, frame, options, error)) return false;
  if (picture.Layout.BitsPerPixel != 24 && !SetPalette(factory.Get(), frame.Get(), picture, error)) return false;
  if (!WritePixels(encoder.Get(), frame.Get(), picture, error)) return false;
  return CopyStream(stream.Get(), png, error);
}

}  // namespace

bool EncodePngWic(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error) {
  png.clear();
  bool ok = false;
  try {
    ok = Encode(picture, png, error);
  } catch (const std::bad_alloc&) {
    error = "PNG encoding failed: out of memory";
  }
  if (!ok) png.clear();
  return ok;
}

}  // namespace mirotel::host
