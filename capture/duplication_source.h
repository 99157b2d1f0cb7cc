// Finds the first desktop output that can be duplicated, with its device.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

bool FindDuplicationTarget(ID3D11Device*& device, ID3D11DeviceContext*& context, IDXGIOutputDuplication*& duplication,
                           UINT& width, UINT& height, HRESULT& lastFailure);
