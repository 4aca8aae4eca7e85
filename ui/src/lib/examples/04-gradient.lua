-- @params: [{"id":"brightness","name":"Brightness","param_type":{"type":"Float","config":{"default":1,"min":0,"max":1,"step":0.01}},"automatable":true},{"id":"warmth","name":"Warmth","param_type":{"type":"Float","config":{"default":0.5,"min":0,"max":1,"step":0.01}},"automatable":true}]
-- Static warm-to-cool gradient

-- The defaults while the slot holds no values; its values replace them on every frame.
param_brightness = param_brightness or 1
param_warmth = param_warmth or 0.5

function render()
  local last = max(1, led_count - 1)
  for i = 0, led_count - 1 do
    -- 1 at the warm end, 0 at the cool end; warmth moves the middle.
    local w = clamp(1 - i / last + (param_warmth - 0.5), 0, 1)
    local r = lerp(0.35, 1.0, w)
    local g = lerp(0.6, 0.55, w)
    local b = lerp(1.0, 0.2, w)
    set_led_rgb(i, r * param_brightness, g * param_brightness, b * param_brightness)
  end
end
